// The journal: every command, login and logout, live write, bag upload,
// design save and source connection change, in an SQLite file. A command's
// row is committed (synchronous=FULL, so it is on the disk) before the
// command is published, and its result written after; a row still pending
// when the journal is opened again is one whose server ended between the
// two, and is marked not sent.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace kivhost::access {

struct JournalEntry {
  std::int64_t id = 0;
  std::string time;     // UTC, "2026-12-30T22:15:03.125Z"
  std::string kind;     // command, login, logout, write, bag, save, source
  std::string user;     // "" for the server itself
  std::string address;  // the client's address
  std::string control;  // the control, or the source
  std::string choice;   // "button 1 tag \"START\"", "PROP=VALUE", ...
  std::string result;   // pending, sent, refused, not sent, ok, failed, ...
  std::string detail;   // why, for what was not done
};

class Journal {
 public:
  Journal() = default;
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Opens (making) path; rows older than retention_days are removed (0:
  // kept for ever). False with *error when it cannot be written; each later
  // Add tries again, so a journal that could not be opened at the start
  // (its disk not yet mounted, a folder in the way) takes rows as soon as
  // it can.
  bool Open(const std::string& path, int retention_days, std::string* error);
  // The id of the row written, or nothing with *error (the row is not
  // there). The time is taken now.
  std::optional<std::int64_t> Add(JournalEntry entry, std::string* error);
  // Sets a row's result and detail. One that cannot be written now is kept
  // and written with the next row (or when the journal closes), so a sent
  // command is not left looking pending.
  bool Finish(std::int64_t id, const std::string& result, const std::string& detail,
              std::string* error);
  // Newest first; kind and user empty for any; since: rows at or after that
  // time (same form as time, or a prefix of it such as "2026-12-30");
  // before: rows older than that id (0: any), the next page after a page
  // whose last row had it.
  std::vector<JournalEntry> Query(const std::string& kind, const std::string& user,
                                  const std::string& since, std::int64_t before, int limit,
                                  std::string* error);
  // Why the journal cannot be written, or empty when it can.
  std::string Problem();

  static std::string Now();

 private:
  bool OpenLocked();
  void Prune();
  bool FinishLocked(std::int64_t id, const std::string& result, const std::string& detail);
  void RetryUnfinished();

  std::mutex mutex_;
  sqlite3* db_ = nullptr;
  std::string path_;
  std::string problem_ = "the journal is not open";
  int retention_days_ = 0;
  int adds_ = 0;
  struct Unfinished {
    std::int64_t id;
    std::string result, detail;
  };
  std::vector<Unfinished> unfinished_;
};

// A journal entry as CSV, with the header row first.
std::string JournalCsv(const std::vector<JournalEntry>& entries);

}  // namespace kivhost::access
