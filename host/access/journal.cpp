// The journal in SQLite: prepared statements only, WAL, synchronous=FULL.
#include "host/access/journal.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string_view>

namespace kivhost::access {
namespace {

// This runs at each opening, so both statements must do nothing when their object exists.
// AUTOINCREMENT keeps the id of a pruned row from being given to a later one: FinishLocked finds
// its row by id alone, and Query pages by it.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS journal ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " time TEXT NOT NULL, kind TEXT NOT NULL, user TEXT NOT NULL, address TEXT NOT NULL,"
    " control TEXT NOT NULL, choice TEXT NOT NULL, result TEXT NOT NULL, detail TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS journal_time ON journal(time);";

// Pruning runs at open and after this many rows.
constexpr int kPruneEvery = 1000;

// A prepared statement, finalized when it goes.
class Statement {
 public:
  // A failed prepare leaves stmt_ null and ok_ false. The binds then do nothing and Step answers
  // SQLITE_ERROR, so a caller can chain the lot and test only the last result.
  Statement(sqlite3* db, const char* sql) { ok_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) == SQLITE_OK; }
  ~Statement() { sqlite3_finalize(stmt_); }
  bool ok() const { return ok_; }
  // Parameters count from 1, columns from 0. SQLITE_TRANSIENT has SQLite copy the bytes, so s need
  // not outlive the call. An empty s is bound as an empty text and not as NULL, which the NOT NULL
  // columns would refuse.
  Statement& Text(int i, const std::string& s) {
    if (ok_) ok_ = sqlite3_bind_text(stmt_, i, s.data(), int(s.size()), SQLITE_TRANSIENT) == SQLITE_OK;
    return *this;
  }
  Statement& Int(int i, std::int64_t v) {
    if (ok_) ok_ = sqlite3_bind_int64(stmt_, i, v) == SQLITE_OK;
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error.
  int Step() { return ok_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
  std::string Column(int i) {
    // The text is fetched before its length, because sqlite3_column_bytes counts the bytes of the
    // form the value was last converted to. NULL reads as an empty string.
    const unsigned char* t = sqlite3_column_text(stmt_, i);
    return t ? std::string(reinterpret_cast<const char*>(t), std::size_t(sqlite3_column_bytes(stmt_, i)))
             : std::string();
  }
  std::int64_t ColumnInt(int i) { return sqlite3_column_int64(stmt_, i); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  bool ok_ = false;
};

std::string Why(sqlite3* db, const char* what) {
  return std::string("the journal cannot be written (") + what + "): " + (db ? sqlite3_errmsg(db) : "no memory");
}

std::string CsvCell(const std::string& text) {
  // A spreadsheet opening the download would run a cell that starts like a
  // formula (a control name in a refused request's path may be anything):
  // such a cell starts with an apostrophe, which shows it as text.
  const std::string s = !text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos
                            ? "'" + text
                            : text;
  // The apostrophe is already in place, so it ends up inside the quotes: -a,b becomes "'-a,b".
  // Quotes are doubled: tag "START" becomes "tag ""START""".
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

Journal::~Journal() {
  std::lock_guard lock(mutex_);
  RetryUnfinished();
  sqlite3_close_v2(db_);
}

// Each field has a fixed width and the zone is UTC, so comparing two times as text compares them
// as times. Prune and Query both rely on that.
std::string Journal::Now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const long ms = long(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
  return buf;
}

bool Journal::Open(const std::string& path, int retention_days, std::string* error) {
  std::lock_guard lock(mutex_);
  // Kept even when opening fails, because a later Add opens the journal from these two.
  path_ = path;
  retention_days_ = retention_days;
  if (OpenLocked()) return true;
  *error = problem_;
  return false;
}

bool Journal::OpenLocked() {
  const std::string& path = path_;
  // The caller holds mutex_. SQLITE_OPEN_NOMUTEX leaves out SQLite's own locking of the
  // connection, so each use of db_ needs that lock.
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    // A failed open can still hand back a handle. It carries the message, so it is read first and
    // closed after. db_ then goes back to null, since the other methods take a non-null db_ as
    // ready for use.
    problem_ = "the journal " + path + " cannot be opened: " + (db_ ? sqlite3_errmsg(db_) : "no memory");
    sqlite3_close_v2(db_);
    db_ = nullptr;
    return false;
  }
  sqlite3_busy_timeout(db_, 2000);
  // WAL: readers (the journal's page, a person with sqlite3) never hold a
  // command up; FULL: a committed row is on the disk before the command
  // is published.
  Statement wal(db_, "PRAGMA journal_mode=WAL");
  const bool wal_ok = wal.Step() == SQLITE_ROW && wal.Column(0) == "wal";
  char* message = nullptr;
  if (!wal_ok || sqlite3_exec(db_, "PRAGMA synchronous=FULL", nullptr, nullptr, &message) != SQLITE_OK ||
      sqlite3_exec(db_, kSchema, nullptr, nullptr, &message) != SQLITE_OK) {
    problem_ = "the journal " + path + " cannot be written: " +
               (message ? std::string(message) : std::string(sqlite3_errmsg(db_)));
    sqlite3_free(message);
    // The statement wal is still in scope and not yet finalized. sqlite3_close_v2 allows this and
    // frees the connection when the last statement goes; sqlite3_close would refuse with
    // SQLITE_BUSY.
    sqlite3_close_v2(db_);
    db_ = nullptr;
    return false;
  }
  // A command still pending was journaled and then the server ended before
  // it could publish it: it was not sent.
  Statement pending(db_,
                    "UPDATE journal SET result = 'not sent', detail = 'the server ended before publishing it' "
                    "WHERE result = 'pending'");
  // This must come before the first insert of this run, whose row may be pending too. SQLITE_DONE
  // is also the answer when no row matched.
  if (pending.Step() != SQLITE_DONE) {
    problem_ = Why(db_, "marking unsent commands");
    sqlite3_close_v2(db_);
    db_ = nullptr;
    return false;
  }
  problem_.clear();
  Prune();
  return true;
}

void Journal::Prune() {
  if (!db_ || retention_days_ <= 0) return;
  const auto cut = std::chrono::system_clock::now() - std::chrono::hours(24) * retention_days_;
  const std::time_t t = std::chrono::system_clock::to_time_t(cut);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[96];
  // There is no fraction and no Z. A text sorts before a longer one that starts with it, so a row
  // of 22:15:03.125Z does not count as older than a cut at 22:15:03 and stays.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  Statement del(db_, "DELETE FROM journal WHERE time < ?1");
  del.Text(1, buf).Step();
}

std::optional<std::int64_t> Journal::Add(JournalEntry e, std::string* error) {
  std::lock_guard lock(mutex_);
  if (!db_ && (path_.empty() || !OpenLocked())) {
    *error = problem_;
    return std::nullopt;
  }
  e.time = Now();
  Statement insert(db_,
                   "INSERT INTO journal (time, kind, user, address, control, choice, result, detail) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  insert.Text(1, e.time).Text(2, e.kind).Text(3, e.user).Text(4, e.address).Text(5, e.control);
  insert.Text(6, e.choice).Text(7, e.result).Text(8, e.detail);
  if (insert.Step() != SQLITE_DONE) {
    *error = Why(db_, "adding a row");
    return std::nullopt;
  }
  // Read under the same lock as the insert, so no other Add can come between and change it.
  const std::int64_t id = sqlite3_last_insert_rowid(db_);
  RetryUnfinished();
  if (++adds_ % kPruneEvery == 0) Prune();
  return id;
}

bool Journal::FinishLocked(std::int64_t id, const std::string& result, const std::string& detail) {
  Statement update(db_, "UPDATE journal SET result = ?1, detail = ?2 WHERE id = ?3");
  update.Text(1, result).Text(2, detail).Int(3, id);
  // SQLITE_DONE also comes back when no row has this id, as after pruning. Such a result counts as
  // written and is not retried for ever.
  return update.Step() == SQLITE_DONE;
}

void Journal::RetryUnfinished() {
  if (!db_) return;
  std::erase_if(unfinished_, [&](const Unfinished& u) { return FinishLocked(u.id, u.result, u.detail); });
}

bool Journal::Finish(std::int64_t id, const std::string& result, const std::string& detail, std::string* error) {
  std::lock_guard lock(mutex_);
  if (db_ && FinishLocked(id, result, detail)) return true;
  *error = db_ ? Why(db_, "writing a result") : problem_;
  // Bounded: a journal that takes no result at all takes no new row
  // either, and so no new command.
  if (unfinished_.size() < 4096) unfinished_.push_back({id, result, detail});
  return false;
}

std::vector<JournalEntry> Journal::Query(const std::string& kind, const std::string& user,
                                         const std::string& since, std::int64_t before, int limit,
                                         std::string* error) {
  std::lock_guard lock(mutex_);
  std::vector<JournalEntry> out;
  if (!db_) {
    *error = problem_;
    return out;
  }
  // An empty kind or user, or a before of 0, switches its own condition off, and an empty since
  // sorts before any time. When a page ends at id 951, a before of 951 goes on from 950 down.
  Statement q(db_,
              "SELECT id, time, kind, user, address, control, choice, result, detail FROM journal "
              "WHERE (?1 = '' OR kind = ?1) AND (?2 = '' OR user = ?2) AND time >= ?3 "
              "AND (?4 = 0 OR id < ?4) ORDER BY id DESC LIMIT ?5");
  q.Text(1, kind).Text(2, user).Text(3, since).Int(4, before).Int(5, limit);
  int rc;
  while ((rc = q.Step()) == SQLITE_ROW)
    out.push_back({q.ColumnInt(0), q.Column(1), q.Column(2), q.Column(3), q.Column(4), q.Column(5), q.Column(6),
                   q.Column(7), q.Column(8)});
  // Any code but SQLITE_ROW ends the loop, so an error partway looks like the end until here. The
  // rows read so far are still returned beside *error.
  if (rc != SQLITE_DONE) *error = Why(db_, "reading");
  return out;
}

std::string Journal::Problem() {
  std::lock_guard lock(mutex_);
  return problem_;
}

std::string JournalCsv(const std::vector<JournalEntry>& entries) {
  std::string out = "id,time,kind,user,address,control,choice,result,detail\r\n";
  for (const auto& e : entries) {
    out += std::to_string(e.id);
    for (const std::string* s : {&e.time, &e.kind, &e.user, &e.address, &e.control, &e.choice, &e.result, &e.detail})
      out += "," + CsvCell(*s);
    out += "\r\n";
  }
  return out;
}

}  // namespace kivhost::access
