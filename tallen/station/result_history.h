#pragma once

#include "tallen/station/history_row.h"

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;

namespace tallen {

// The results database in the working folder.
constexpr const char kResultHistoryFile[] = "tallen-results.sqlite";

// The schema this build writes; a database of a later one is refused, not altered.
constexpr int kHistorySchemaVersion = 1;

// A results database that cannot be opened, read or written; the message names the file.
class HistoryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Which rows a query gives. Times are the rows' own text form (see HistoryRow).
struct HistoryFilter {
  std::optional<std::string> since;     // rows at or after this time
  std::optional<std::string> until;     // rows before this time
  std::optional<std::string> verdict;   // exactly this verdict text ("" for no rule)
  std::optional<std::string> pathGlob;  // SQLite GLOB on the readable path
  std::optional<std::int64_t> afterId;  // rows with a larger id
  std::size_t limit = 0;                // 0: all
  bool newestFirst = false;             // else oldest first
};

// Row counts by verdict text ("" for rows without a rule).
using VerdictCounts = std::map<std::string, std::int64_t>;

// The results history: one SQLite database in WAL mode, so that several processes append to one
// folder's history at once and a reader never blocks a writer. Each append is one transaction.
// An object is used by one thread at a time.
class ResultHistory {
 public:
  enum class Open { kCreate, kExisting };

  // Opens the database at `path`, creating it (and its schema) with kCreate. Throws HistoryError
  // naming the file when it cannot be opened, is no results database, or is of a later schema.
  explicit ResultHistory(const std::string& path = kResultHistoryFile, Open open = Open::kCreate);
  ~ResultHistory();
  ResultHistory(const ResultHistory&) = delete;
  ResultHistory& operator=(const ResultHistory&) = delete;

  const std::string& path() const { return path_; }

  // Appends `row` (its id is ignored) and returns the id it was given. Throws HistoryError.
  std::int64_t append(const HistoryRow& row);

  // The rows `filter` selects. Throws HistoryError.
  std::vector<HistoryRow> rows(const HistoryFilter& filter = {}) const;

  // The row with this id, if any.
  std::optional<HistoryRow> row(std::int64_t id) const;

  // Counts by verdict of the rows at or after `since` (all rows without it).
  VerdictCounts countVerdicts(const std::optional<std::string>& since) const;

  // The largest id given so far; 0 for an empty history.
  std::int64_t latestId() const;

  // Deletes the rows before `time` and nothing else; returns how many went.
  std::int64_t pruneBefore(const std::string& time);

 private:
  void execute(const char* sql) const;
  [[noreturn]] void fail(const std::string& what) const;

  std::string path_;
  sqlite3* db_ = nullptr;
};

}  // namespace tallen
