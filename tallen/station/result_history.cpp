/*
 * Stores inspection results in one SQLite table and reads them back. The constructor opens the
 * file without following links and switches to WAL. Inside one IMMEDIATE transaction it creates
 * the schema when user_version is below this build's version, and refuses a later version. Each
 * method prepares its own statement through Statement, which binds parameters in call order from 1
 * and finalizes the statement at scope exit. readRow reads columns by their position in kColumns.
 * Every SQLite failure goes through fail, which throws HistoryError prefixed with the file path.
 */
#include "tallen/station/result_history.h"

#include <sqlite3.h>

#include <cstring>
#include <utility>

namespace tallen {
namespace {

// Another process appending holds the write lock for well under a millisecond; this only covers
// a disk that stalls.
constexpr int kBusyTimeoutMs = 5000;

// The path is kept twice: its raw bytes go in a BLOB, so names that are not valid text survive,
// and a readable TEXT copy is what the GLOB filter matches. The time index serves the since/until
// ranges and pruning.
constexpr const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS results ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"  // never reused, so an id names one picture for good
    " time TEXT NOT NULL,"
    " path BLOB NOT NULL,"
    " path_text TEXT NOT NULL,"
    " file_size INTEGER NOT NULL,"
    " file_modified TEXT NOT NULL,"
    " model_digest TEXT NOT NULL,"
    " model_samples INTEGER NOT NULL,"
    " settings TEXT NOT NULL,"
    " ratio REAL NOT NULL,"
    " match_score REAL NOT NULL,"
    " verdict TEXT NOT NULL,"
    " largest_area INTEGER NOT NULL,"
    " region_count INTEGER NOT NULL,"
    " regions TEXT NOT NULL,"
    " map_path BLOB NOT NULL,"
    " overlay_path BLOB NOT NULL,"
    " duration_ms REAL NOT NULL);"
    "CREATE INDEX IF NOT EXISTS results_by_time ON results(time);";

// This order fixes both the column positions readRow uses and the parameter order in append, which
// skips the leading "id, ".
constexpr const char kColumns[] =
    "id, time, path, path_text, file_size, file_modified, model_digest, model_samples, settings,"
    " ratio, match_score, verdict, largest_area, region_count, regions, map_path, overlay_path,"
    " duration_ms";

// A prepared statement, finalized on destruction.
class Statement {
 public:
  // A failed prepare leaves a null handle, which ok() reports. Callers check ok() before binding
  // anything.
  Statement(sqlite3* db, const std::string& sql) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK) {
      statement_ = nullptr;
    }
  }
  // Finalizing a null statement is a no-op in SQLite, so a failed prepare needs no special case.
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return statement_ != nullptr; }
  sqlite3_stmt* get() const { return statement_; }

  // Binds the parameters in order from 1.
  void text(const std::string& value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string may go away before the step. The
    // explicit length keeps any embedded zero bytes.
    sqlite3_bind_text(statement_, ++index_, value.data(), static_cast<int>(value.size()),
                      SQLITE_TRANSIENT);
  }
  void blob(const std::string& value) {
    // An empty blob would bind as NULL, which the schema refuses.
    sqlite3_bind_blob(statement_, ++index_, value.empty() ? "" : value.data(),
                      static_cast<int>(value.size()), SQLITE_TRANSIENT);
  }
  void integer(std::int64_t value) { sqlite3_bind_int64(statement_, ++index_, value); }
  void real(double value) { sqlite3_bind_double(statement_, ++index_, value); }

  // Reads any column as raw bytes, text columns included. A NULL column or a zero-length blob
  // gives an empty string.
  std::string columnBytes(int column) const {
    const void* data = sqlite3_column_blob(statement_, column);
    const int size = sqlite3_column_bytes(statement_, column);
    return data ? std::string(static_cast<const char*>(data), size) : std::string();
  }

 private:
  sqlite3_stmt* statement_ = nullptr;
  // Counts the parameters bound so far. Each bind call increments it before binding, so the first
  // parameter is 1.
  int index_ = 0;
};

// Positions 0 to 17 follow kColumns, so reordering that list means changing every index here.
HistoryRow readRow(const Statement& statement) {
  sqlite3_stmt* s = statement.get();
  HistoryRow row;
  row.id = sqlite3_column_int64(s, 0);
  row.time = statement.columnBytes(1);
  row.pathBytes = statement.columnBytes(2);
  row.pathText = statement.columnBytes(3);
  row.fileSize = sqlite3_column_int64(s, 4);
  row.fileModified = statement.columnBytes(5);
  row.modelDigest = statement.columnBytes(6);
  row.modelSamples = sqlite3_column_int(s, 7);
  row.settings = statement.columnBytes(8);
  row.ratio = sqlite3_column_double(s, 9);
  row.matchScore = sqlite3_column_double(s, 10);
  row.verdict = statement.columnBytes(11);
  row.largestArea = sqlite3_column_int64(s, 12);
  row.regionCount = sqlite3_column_int64(s, 13);
  row.regions = statement.columnBytes(14);
  row.mapPath = statement.columnBytes(15);
  row.overlayPath = statement.columnBytes(16);
  row.durationMs = sqlite3_column_double(s, 17);
  return row;
}

}  // namespace

ResultHistory::ResultHistory(const std::string& path, Open open) : path_(path) {
  // No link is followed: a link planted in the folder would send the rows elsewhere.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW;
  // Without kCreate a missing file makes the open fail instead of creating a new database.
  if (open == Open::kCreate) flags |= SQLITE_OPEN_CREATE;
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    // SQLite may return a handle even when the open fails. That handle carries the error message
    // and still has to be closed. A null handle means none could be allocated.
    const std::string reason = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw HistoryError(path + ": cannot open the results database: " + reason);
  }
  try {
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    // WAL: appends from several processes, readers never blocked. NORMAL syncs at checkpoints
    // only: a power cut may lose the last rows but never tears the file.
    execute("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
    // One process creates the schema; the others wait for it and find it there.
    execute("BEGIN IMMEDIATE");
    Statement version(db_, "PRAGMA user_version");
    if (!version.ok() || sqlite3_step(version.get()) != SQLITE_ROW) fail("cannot read its schema");
    // A fresh file reads user_version 0, which is below kHistorySchemaVersion and so triggers
    // schema creation.
    const int schema = sqlite3_column_int(version.get(), 0);
    if (schema > kHistorySchemaVersion) {
      // Rolling back releases the write lock taken by BEGIN IMMEDIATE before the throw, leaving
      // the file as it was.
      execute("ROLLBACK");
      throw HistoryError(path + ": the results database has schema " + std::to_string(schema) +
                         ", written by a later tallen; this one knows up to " +
                         std::to_string(kHistorySchemaVersion) + " (use that tallen, or move " +
                         "the file away to start a new history)");
    }
    if (schema < kHistorySchemaVersion) {
      // The CREATE statements use IF NOT EXISTS, so a file that already has the table but an older
      // version number is left intact. The new version is set in the same transaction.
      execute(kSchema);
      execute(("PRAGMA user_version=" + std::to_string(kHistorySchemaVersion)).c_str());
    }
    execute("COMMIT");
  } catch (...) {
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

ResultHistory::~ResultHistory() { sqlite3_close(db_); }

// sqlite3_exec runs each statement of a semicolon-separated string in turn. Its message is
// allocated by SQLite and is freed here before throwing.
void ResultHistory::execute(const char* sql) const {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string reason = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    fail(reason);
  }
}

void ResultHistory::fail(const std::string& what) const {
  std::string reason = what;
  // An empty message, or SQLite's text for success, is replaced by the latest error message of the
  // connection.
  if (reason.empty() || reason == "not an error") reason = sqlite3_errmsg(db_);
  throw HistoryError(path_ + ": " + reason);
}

std::int64_t ResultHistory::append(const HistoryRow& row) {
  // Every column but the id, which the database gives.
  Statement insert(db_, std::string("INSERT INTO results (") + (kColumns + std::strlen("id, ")) +
                            ") VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
  if (!insert.ok()) fail("cannot append a result: " + std::string(sqlite3_errmsg(db_)));
  // These calls must follow the column list. One call out of place shifts every later value into
  // the wrong column.
  insert.text(row.time);
  insert.blob(row.pathBytes);
  insert.text(row.pathText);
  insert.integer(row.fileSize);
  insert.text(row.fileModified);
  insert.text(row.modelDigest);
  insert.integer(row.modelSamples);
  insert.text(row.settings);
  insert.real(row.ratio);
  insert.real(row.matchScore);
  insert.text(row.verdict);
  insert.integer(row.largestArea);
  insert.integer(row.regionCount);
  insert.text(row.regions);
  insert.blob(row.mapPath);
  insert.blob(row.overlayPath);
  insert.real(row.durationMs);
  if (sqlite3_step(insert.get()) != SQLITE_DONE) {
    fail("cannot append a result: " + std::string(sqlite3_errmsg(db_)));
  }
  // In autocommit mode a single INSERT is its own transaction. The rowid read here belongs to this
  // connection, so an append by another process does not change it.
  return sqlite3_last_insert_rowid(db_);
}

std::vector<HistoryRow> ResultHistory::rows(const HistoryFilter& filter) const {
  // "WHERE 1" lets each filter be added with AND. Placeholders are added and bound in the same
  // order, so the two if chains must match. For example, since plus verdict gives "AND time >= ?
  // AND verdict = ?", bound as parameters 1 and 2. The limit is written into the SQL as a number.
  std::string sql = std::string("SELECT ") + kColumns + " FROM results WHERE 1";
  if (filter.since) sql += " AND time >= ?";
  if (filter.until) sql += " AND time < ?";
  if (filter.verdict) sql += " AND verdict = ?";
  if (filter.pathGlob) sql += " AND path_text GLOB ?";
  if (filter.afterId) sql += " AND id > ?";
  sql += filter.newestFirst ? " ORDER BY id DESC" : " ORDER BY id";
  if (filter.limit > 0) sql += " LIMIT " + std::to_string(filter.limit);
  Statement query(db_, sql);
  if (!query.ok()) fail("cannot read the results: " + std::string(sqlite3_errmsg(db_)));
  if (filter.since) query.text(*filter.since);
  if (filter.until) query.text(*filter.until);
  if (filter.verdict) query.text(*filter.verdict);
  if (filter.pathGlob) query.text(*filter.pathGlob);
  if (filter.afterId) query.integer(*filter.afterId);
  std::vector<HistoryRow> found;
  int step;
  while ((step = sqlite3_step(query.get())) == SQLITE_ROW) found.push_back(readRow(query));
  // Any end other than SQLITE_DONE, such as a busy or I/O error, throws instead of returning a
  // partial list.
  if (step != SQLITE_DONE) fail("cannot read the results: " + std::string(sqlite3_errmsg(db_)));
  return found;
}

// afterId id-1 with limit 1 gives the first row whose id is at least id. If that id was pruned,
// the row found is a later one and the check rejects it. For example, asking for 5 after it was
// deleted finds 6 and returns nullopt.
std::optional<HistoryRow> ResultHistory::row(std::int64_t id) const {
  HistoryFilter filter;
  filter.afterId = id - 1;
  filter.limit = 1;
  std::vector<HistoryRow> found = rows(filter);
  if (found.empty() || found.front().id != id) return std::nullopt;
  return std::move(found.front());
}

// Each distinct verdict text becomes a key, the empty one included. Verdicts that have no rows get
// no entry.
VerdictCounts ResultHistory::countVerdicts(const std::optional<std::string>& since) const {
  Statement query(db_, std::string("SELECT verdict, count(*) FROM results") +
                           (since ? " WHERE time >= ?" : "") + " GROUP BY verdict");
  if (!query.ok()) fail("cannot count the results: " + std::string(sqlite3_errmsg(db_)));
  if (since) query.text(*since);
  VerdictCounts counts;
  int step;
  while ((step = sqlite3_step(query.get())) == SQLITE_ROW) {
    counts[query.columnBytes(0)] = sqlite3_column_int64(query.get(), 1);
  }
  if (step != SQLITE_DONE) fail("cannot count the results: " + std::string(sqlite3_errmsg(db_)));
  return counts;
}

std::int64_t ResultHistory::latestId() const {
  // max(id) over an empty table is NULL, which sqlite3_column_int64 reads as 0.
  Statement query(db_, "SELECT max(id) FROM results");
  if (!query.ok() || sqlite3_step(query.get()) != SQLITE_ROW) {
    fail("cannot read the results: " + std::string(sqlite3_errmsg(db_)));
  }
  return sqlite3_column_int64(query.get(), 0);
}

// Times are compared as text, which orders them correctly while every row uses the same
// fixed-width form. sqlite3_changes counts the rows this DELETE removed.
std::int64_t ResultHistory::pruneBefore(const std::string& time) {
  Statement remove(db_, "DELETE FROM results WHERE time < ?");
  if (!remove.ok()) fail("cannot prune the results: " + std::string(sqlite3_errmsg(db_)));
  remove.text(time);
  if (sqlite3_step(remove.get()) != SQLITE_DONE) {
    fail("cannot prune the results: " + std::string(sqlite3_errmsg(db_)));
  }
  return sqlite3_changes(db_);
}

}  // namespace tallen
