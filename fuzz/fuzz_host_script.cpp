// libFuzzer: whole kivhost scripts, run through the host's own command
// handling in process (Host::Run, as `kivhost run` does), against the real
// module registered in a private registry. Each input is a script; the host
// must end every one with exit status 0, 1 or 2 and nothing worse, and a
// reload that fails must leave the control's values as they were.
//
// The script runs in a private working folder holding a saved bag and
// stream of each kind of control and a stream with a byte after its end
// (the files the seeds load). Lines that
// name a path outside it (a word holding '/'), very large windows and long
// paint loops are left out, so no input can write elsewhere or stall.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host/script/host.h"
#include "container/text.h"
#include "host/script/words.h"
#include "container/values.h"
#include "platform/com/com.h"
#include "platform/com/fileio.h"
#include "platform/com/registry.h"
#include "tests/temp_dir.h"

namespace {

namespace fs = std::filesystem;

fs::path g_work;
std::map<std::string, std::string> g_seeds;  // name, bytes

// What the seeds load: a bag and a stream of each control, made once.
constexpr const char* kSetUp = R"(create r Zevro.Readout.1
set r Units "old"
save r readout.bag
save r readout.stream stream
create b Zevro.BarGraph.1
save b bargraph.bag
save b bargraph.stream stream
create i Zevro.Indicator.1
save i indicator.bag
save i indicator.stream stream
create t Zevro.SimpleTrend.1
save t trend.bag
save t trend.stream stream
create c Zevro.Command.1
save c command.bag
save c command.stream stream
)";

// Runs a script; its output goes to *output when given.
int RunScript(const std::string& script, std::string* output = nullptr) {
  std::FILE* in = fmemopen(const_cast<char*>(script.data()), script.size(), "r");
  char* text = nullptr;
  std::size_t length = 0;
  std::FILE* out = output ? open_memstream(&text, &length) : std::fopen("/dev/null", "w");
  if (!in || !out) std::abort();
  int status;
  {
    kivhost::Host host(out);
    status = host.Run(in);
  }
  std::fclose(in);
  std::fclose(out);
  if (output) output->assign(text, length);
  std::free(text);
  return status;
}

bool SetUp() {
  // Every save syncs its file: a TMPDIR in memory makes the runs faster.
  const std::string tmpl = kivtest::MakeTempDir("kiv-fuzz-script");
  if (tmpl.empty()) return false;
  g_work = fs::path(tmpl) / "work";
  fs::create_directory(g_work);
  fs::current_path(g_work);
  SetRegistryFilePath((fs::path(tmpl) / "registry").string());
  HINSTANCE h = LoadLibraryPath(KIV_MODULE_FILE);
  auto reg = h ? reinterpret_cast<PFN_DllRegisterServer>(GetProcAddressOf(h, "DllRegisterServer")) : nullptr;
  if (!reg || reg() != S_OK) return false;
  if (RunScript(kSetUp) != 0) return false;
  {  // and a stream with a byte after its end, which a load must refuse
    std::string bytes, why;
    if (ReadFileBounded("readout.stream", 1u << 20, &bytes, &why) != FileStatus::Ok ||
        WriteFileAtomically("readout-trailing.stream", bytes + "x", &why) != FileStatus::Ok)
      return false;
  }
  for (const auto& e : fs::directory_iterator(g_work)) {
    std::string bytes, why;
    if (ReadFileBounded(e.path().string(), 1u << 20, &bytes, &why) != FileStatus::Ok) return false;
    g_seeds[e.path().filename().string()] = bytes;
  }
  return true;
}

// The script without the lines that could leave the folder or stall.
std::string Tame(std::string_view input) {
  std::string out;
  std::size_t pos = 0;
  while (pos < input.size()) {
    std::size_t end = input.find('\n', pos);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view line = input.substr(pos, end - pos);
    pos = end + 1;
    std::vector<std::u16string> words;
    std::string error;
    bool keep = true;
    if (kivhost::SplitWords(line, &words, &error) && !words.empty()) {
      for (const auto& w : words)
        if (w.find(u'/') != std::u16string::npos) keep = false;
      const std::u16string& cmd = words[0];
      if (cmd == u"window" && words.size() == 3 && (words[1].size() > 3 || words[2].size() > 3)) keep = false;
      if (cmd == u"paint" && words.size() == 3 && words[2].size() > 2) keep = false;
    } else if (line.find('/') != std::string_view::npos) {
      keep = false;  // a line the host refuses stops the script anyway
    }
    if (!keep) continue;
    // Around a reload, the control's values before and after, between
    // markers (gets of a property no control has, which print one line).
    const bool reload = words.size() == 3 && words[0] == u"reload";
    const std::string name = reload ? kivcontainer::ToUtf8(words[1]) : std::string();
    if (reload && kivcontainer::QuoteString(words[1]) == "\"" + name + "\"") {
      out += "get " + name + " _before\ndump " + name + "\nget " + name + " _reload\n";
      out.append(line);
      out += "\nget " + name + " _after\ndump " + name + "\nget " + name + " _end\n";
      continue;
    }
    out.append(line);
    out.push_back('\n');
  }
  return out;
}

// A reload that failed leaves every value as the dump before it showed.
void CheckFailedReloads(const std::string& output) {
  std::vector<std::string> lines;
  for (std::size_t pos = 0; pos < output.size();) {
    std::size_t end = output.find('\n', pos);
    if (end == std::string::npos) end = output.size();
    lines.push_back(output.substr(pos, end - pos));
    pos = end + 1;
  }
  auto marker = [](const std::string& line, const char* which) {
    return line.find("." + std::string(which) + " get failed ") != std::string::npos;
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!marker(lines[i], "_before")) continue;
    std::size_t j = i + 1;
    std::vector<std::string> before, after;
    for (; j < lines.size() && !marker(lines[j], "_reload"); ++j) before.push_back(lines[j]);
    bool failed = false;
    for (++j; j < lines.size() && !marker(lines[j], "_after"); ++j)
      if (lines[j].find(" reload failed ") != std::string::npos) failed = true;
    for (++j; j < lines.size() && !marker(lines[j], "_end"); ++j) after.push_back(lines[j]);
    if (j >= lines.size()) return;  // the script stopped inside
    if (failed && before != after) {
      std::fprintf(stderr, "a failed reload changed the control\n");
      std::abort();
    }
    i = j;
  }
}

// What a script wrote goes; the seeds' files are put back as they were.
void RestoreSeeds() {
  for (const auto& e : fs::directory_iterator(g_work)) {
    if (g_seeds.count(e.path().filename().string())) continue;
    std::error_code ec;
    fs::remove_all(e.path(), ec);
  }
  for (const auto& [name, bytes] : g_seeds) {
    std::string now, why;
    if (ReadFileBounded((g_work / name).string(), bytes.size() + 1, &now, &why) == FileStatus::Ok && now == bytes)
      continue;
    std::error_code ec;
    fs::remove_all(g_work / name, ec);
    if (WriteFileAtomically((g_work / name).string(), bytes, &why) != FileStatus::Ok) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = SetUp();
  if (!ready) std::abort();
  const std::string script = Tame(std::string_view(reinterpret_cast<const char*>(data), size));
  std::string output;
  const int status = RunScript(script, &output);
  if (status != 0 && status != 1 && status != 2) std::abort();
  CheckFailedReloads(output);
  RestoreSeeds();
  return 0;
}
