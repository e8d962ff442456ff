// feed: a CSV file of values, one row a tick, with a snapshot after each.
#include "host/script/host.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <new>
#include <optional>

#include "host/design/design.h"
#include "container/persist.h"
#include "container/text.h"
#include "host/script/words.h"
#include "container/values.h"
#include "platform/com/com.h"
#include "platform/com/fileio.h"
#include "platform/com/typelib.h"
#include "platform/ui/selection.h"
#include "platform/ui/dialog.h"
#include "platform/ui/propframe.h"

namespace kivhost {
// Replays a CSV file through the host's controls, one data row at a time. The first non-blank row
// names a control and property for each column, and the controls are looked up then, so an unknown
// name faults before a value is set. Each later row is set from left to right, then drawn to a
// numbered picture when a pattern was given. A fault midway leaves the earlier rows applied and
// their pictures written.
void Host::CmdFeed(const Words& w) {
  const std::string file = ToUtf8(w[1]);
  std::optional<FramePattern> pattern;
  if (w.size() == 3) {
    std::string error;
    pattern = ParseFramePattern(ToUtf8(w[2]), &error);
    if (!pattern) Fault("PATTERN \"" + ToUtf8(w[2]) + "\": " + error);
  }
  std::string bytes, error;
  ReadFileOrFault(file, &bytes);

  struct Column {
    Control* control;
    std::u16string prop;
  };
  // Raw pointers into controls_, so no control may be released while the loop runs.
  std::vector<Column> columns;
  std::size_t pos = 0;
  int row_no = 0;
  std::uint64_t tick = 0;
  while (pos < bytes.size()) {
    std::size_t end = bytes.find('\n', pos);
    if (end == std::string::npos) end = bytes.size();
    std::string_view row(bytes.data() + pos, end - pos);
    // Without a final newline, end is bytes.size() and pos passes it, which ends the loop.
    pos = end + 1;
    // Blank rows count here but not in tick: with a header, a blank row and a data row, the data
    // is row 3 but tick 1.
    ++row_no;
    if (!row.empty() && row.back() == '\r') row.remove_suffix(1);
    if (row.empty()) continue;
    std::vector<std::string> cells;
    if (!SplitCsvRow(row, &cells, &error))
      Fault(file + ": row " + std::to_string(row_no) + ": " + error);
    if (columns.empty()) {
      for (const std::string& cell : cells) {
        // The first dot splits the cell, so a property may hold further dots but a control name
        // cannot.
        const std::size_t dot = cell.find('.');
        if (dot == std::string::npos || dot == 0 || dot + 1 == cell.size())
          Fault(file + ": column \"" + cell + "\" is not NAME.PROP");
        columns.push_back({&Find(ToUtf16(cell.substr(0, dot))), ToUtf16(cell.substr(dot + 1))});
      }
      continue;
    }
    if (cells.size() > columns.size())
      Fault(file + ": row " + std::to_string(row_no) + " has " + std::to_string(cells.size()) +
            " cells for " + std::to_string(columns.size()) + " columns");
    // An empty cell, or one missing at the end of a short row, leaves its property as it was.
    for (std::size_t i = 0; i < cells.size(); ++i)
      if (!cells[i].empty()) SetValue(*columns[i].control, columns[i].prop, ToUtf16(cells[i]));
    ++tick;
    if (pattern) {
      // The frames' folder ("frames/plant-%04d.png") is made when missing.
      const std::string frame = pattern->Format(tick);
      const std::filesystem::path folder = std::filesystem::path(frame).parent_path();
      std::error_code ec;
      if (!folder.empty() && !std::filesystem::is_directory(folder, ec) &&
          !std::filesystem::create_directories(folder, ec) && ec)
        Fault("cannot make the folder " + folder.string() + " for the frames: " + ec.message());
      Snapshot(frame, nullptr);
    }
    std::fflush(out_);
  }
}

}  // namespace kivhost
