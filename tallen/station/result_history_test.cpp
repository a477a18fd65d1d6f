/*
 * Tests the history against real files in a scratch folder: an exact round trip of every field
 * across two openings, each filter option over four fixed rows, verdict counts, pruning, two
 * forked processes appending at once, and files that must be refused and left untouched. The
 * parameterised suites take their cases from tables whose labels become test names. rawExecute
 * reaches the file through SQLite directly, to set up states the class itself never writes.
 */
#include "tallen/station/result_history.h"

#include "tallen/station/station_test_support.h"
#include "testing/scratch_folder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace tallen {
namespace {

namespace fs = std::filesystem;
using kit::testing::ScratchFolder;
using station_testing::sampleRow;

// Compares every field but id, which append ignores and the database assigns.
void expectSameRow(const HistoryRow& a, const HistoryRow& b) {
  EXPECT_EQ(a.time, b.time);
  EXPECT_EQ(a.pathBytes, b.pathBytes);
  EXPECT_EQ(a.pathText, b.pathText);
  EXPECT_EQ(a.fileSize, b.fileSize);
  EXPECT_EQ(a.fileModified, b.fileModified);
  EXPECT_EQ(a.modelDigest, b.modelDigest);
  EXPECT_EQ(a.modelSamples, b.modelSamples);
  EXPECT_EQ(a.settings, b.settings);
  EXPECT_EQ(a.ratio, b.ratio);
  EXPECT_EQ(a.matchScore, b.matchScore);
  EXPECT_EQ(a.verdict, b.verdict);
  EXPECT_EQ(a.largestArea, b.largestArea);
  EXPECT_EQ(a.regionCount, b.regionCount);
  EXPECT_EQ(a.regions, b.regions);
  EXPECT_EQ(a.mapPath, b.mapPath);
  EXPECT_EQ(a.overlayPath, b.overlayPath);
  EXPECT_EQ(a.durationMs, b.durationMs);
}

// Runs SQL on the file outside the class under test.
void rawExecute(const std::string& path, const std::string& sql) {
  // sqlite3_open creates a missing file, so the later-schema case gets a new database whose only
  // content is its user_version.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  sqlite3_close(db);
}

TEST(ResultHistory, KeepsEveryFieldExactlyIncludingPathBytesThatAreNotText) {
  ScratchFolder folder;
  HistoryRow row = sampleRow("x", "fail", 0.0139, "2026-03-10T14:05:09.120Z");
  // The bytes hold 0xFF, a newline and a zero byte. The explicit length keeps the bytes after the
  // zero, which a plain C-string would drop.
  row.pathBytes = std::string("../pictures/bad\xff\nname\0x.jpg", 28);
  row.pathText = "../pictures/bad\xEF\xBF\xBD\nname";
  row.largestArea = 321;
  row.regionCount = 2;
  row.regions = R"([{"x":1,"y":2,"width":3,"height":4,"area":10,"polarity":"dark"}])";
  row.mapPath = "../maps/bad\xff_defects.png";
  row.overlayPath = "../overlays/o.png";
  std::int64_t id;
  {
    // The history closes at the end of this block, so the second opening reads from the file and
    // not from this connection.
    ResultHistory history(folder.file(kResultHistoryFile));
    id = history.append(row);
    // The first row in a new AUTOINCREMENT table gets id 1.
    EXPECT_EQ(id, 1);
  }
  // A second opening (another run) reads what the first one wrote.
  const ResultHistory again(folder.file(kResultHistoryFile), ResultHistory::Open::kExisting);
  const std::optional<HistoryRow> stored = again.row(id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->id, id);
  expectSameRow(*stored, row);
  EXPECT_FALSE(again.row(id + 1));
  EXPECT_EQ(again.latestId(), id);
}

// One case: a filter and the pathText values of the rows it should return, in that order.
struct FilterCase {
  const char* label;
  HistoryFilter filter;
  std::vector<std::string> names;  // the rows expected, in order
};

// Lets gtest print the label of a failing case instead of the raw bytes of the struct.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.label; }

class ResultHistoryFilter : public ::testing::TestWithParam<FilterCase> {};

// Builds a filter by letting a lambda set only the fields one case needs.
HistoryFilter filterOf(std::function<void(HistoryFilter&)> set) {
  HistoryFilter filter;
  set(filter);
  return filter;
}

// The four rows are appended in time order, so ids 1 to 4 match the digits in their names.
// "line/a_4.jpg" has the empty verdict, meaning no rule.
TEST_P(ResultHistoryFilter, SelectsTheRowsAsked) {
  ScratchFolder folder;
  ResultHistory history(folder.file(kResultHistoryFile));
  history.append(sampleRow("line/a_1.jpg", "pass", 0.0, "2026-03-10T13:00:00.000Z"));
  history.append(sampleRow("line/b_2.jpg", "fail", 0.02, "2026-03-10T14:00:00.000Z"));
  history.append(sampleRow("other/a_3.png", "not located", 0.5, "2026-03-10T14:30:00.000Z"));
  history.append(sampleRow("line/a_4.jpg", "", 0.001, "2026-03-10T15:00:00.000Z"));
  std::vector<std::string> names;
  for (const HistoryRow& row : history.rows(GetParam().filter)) names.push_back(row.pathText);
  EXPECT_EQ(names, GetParam().names);
}

// In "an_hour", since 14:00 is inclusive and until 15:00 is exclusive, so b_2 at 14:00 and a_3 at
// 14:30 stay while a_4 at exactly 15:00 drops out. In "glob_star_crosses_folders", the star of
// SQLite GLOB also matches '/', so "*a_3*" matches "other/a_3.png". "after_id" 3 leaves only id 4.
const FilterCase kFilterCases[] = {
    {"all_oldest_first", {}, {"line/a_1.jpg", "line/b_2.jpg", "other/a_3.png", "line/a_4.jpg"}},
    {"since_is_inclusive",
     filterOf([](auto& f) { f.since = "2026-03-10T14:00:00.000Z"; }),
     {"line/b_2.jpg", "other/a_3.png", "line/a_4.jpg"}},
    {"until_is_exclusive",
     filterOf([](auto& f) { f.until = "2026-03-10T14:30:00.000Z"; }),
     {"line/a_1.jpg", "line/b_2.jpg"}},
    {"an_hour",
     filterOf([](auto& f) {
       f.since = "2026-03-10T14:00:00.000Z";
       f.until = "2026-03-10T15:00:00.000Z";
     }),
     {"line/b_2.jpg", "other/a_3.png"}},
    {"verdict", filterOf([](auto& f) { f.verdict = "not located"; }), {"other/a_3.png"}},
    {"no_rule", filterOf([](auto& f) { f.verdict = ""; }), {"line/a_4.jpg"}},
    {"glob", filterOf([](auto& f) { f.pathGlob = "line/a_*"; }), {"line/a_1.jpg", "line/a_4.jpg"}},
    {"glob_star_crosses_folders",
     filterOf([](auto& f) { f.pathGlob = "*a_3*"; }),
     {"other/a_3.png"}},
    {"newest_two",
     filterOf([](auto& f) {
       // Newest first with limit 2 gives ids 4 and 3.
       f.newestFirst = true;
       f.limit = 2;
     }),
     {"line/a_4.jpg", "other/a_3.png"}},
    {"after_id", filterOf([](auto& f) { f.afterId = 3; }), {"line/a_4.jpg"}},
};

// Each label becomes a test name, so labels must be distinct and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(ResultHistory, ResultHistoryFilter, ::testing::ValuesIn(kFilterCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ResultHistory, CountsVerdictsSinceATime) {
  ScratchFolder folder;
  ResultHistory history(folder.file(kResultHistoryFile));
  history.append(sampleRow("1", "pass", 0.0, "2026-03-10T13:00:00.000Z"));
  history.append(sampleRow("2", "pass", 0.0, "2026-03-10T14:00:00.000Z"));
  history.append(sampleRow("3", "fail", 0.1, "2026-03-10T14:10:00.000Z"));
  history.append(sampleRow("4", "", 0.1, "2026-03-10T14:20:00.000Z"));
  // Without since all four rows count. From 14:00 on, only the 13:00 pass drops out. The empty
  // verdict keeps its own key.
  EXPECT_EQ(history.countVerdicts(std::nullopt),
            (VerdictCounts{{"pass", 2}, {"fail", 1}, {"", 1}}));
  EXPECT_EQ(history.countVerdicts("2026-03-10T14:00:00.000Z"),
            (VerdictCounts{{"pass", 1}, {"fail", 1}, {"", 1}}));
}

// The "edge" row has exactly the cut time and stays, because pruning keeps times equal to the cut.
// A second prune at the same time therefore removes nothing.
TEST(ResultHistory, PruneDeletesOnlyOlderRowsAndNeverReusesTheirIds) {
  ScratchFolder folder;
  ResultHistory history(folder.file(kResultHistoryFile));
  history.append(sampleRow("old", "pass", 0.0, "2026-03-09T10:00:00.000Z"));
  history.append(sampleRow("edge", "pass", 0.0, "2026-03-10T00:00:00.000Z"));
  history.append(sampleRow("new", "fail", 0.1, "2026-03-10T10:00:00.000Z"));
  EXPECT_EQ(history.pruneBefore("2026-03-10T00:00:00.000Z"), 1);
  EXPECT_EQ(history.pruneBefore("2026-03-10T00:00:00.000Z"), 0);
  std::vector<std::string> names;
  for (const HistoryRow& row : history.rows()) names.push_back(row.pathText);
  EXPECT_EQ(names, (std::vector<std::string>{"edge", "new"}));
  // Even after every row is deleted, the next append gets id 4: AUTOINCREMENT does not give ids 1
  // to 3 again.
  EXPECT_EQ(history.pruneBefore("2027-01-01T00:00:00.000Z"), 2);
  // An id names one picture for good: the overlays of the page are found by it.
  EXPECT_EQ(history.append(sampleRow("next", "pass", 0.0, "2026-03-11T00:00:00.000Z")), 4);
}

// Two processes append at once, as a watch and a batch on one folder do: every row arrives whole.
TEST(ResultHistory, TwoProcessesAppendingAtOnceLoseAndTearNothing) {
  ScratchFolder folder;
  const std::string path = folder.file(kResultHistoryFile);
  constexpr int kRowsEach = 300;
  // Appending the index to this text makes every row's regions distinct, so a mixed-up or torn row
  // fails the comparison below.
  const std::string regions(2000, 'r');  // rows larger than a page
  pid_t children[2];
  for (int writer = 0; writer < 2; ++writer) {
    children[writer] = fork();
    ASSERT_GE(children[writer], 0);
    // Each child opens its own connection after the fork, because a SQLite handle must not be
    // carried across a fork. A child reports only through its exit status, and _exit skips the
    // destructors it copied from the parent.
    if (children[writer] == 0) {
      int status = 0;
      try {
        ResultHistory history(path);
        for (int i = 0; i < kRowsEach; ++i) {
          HistoryRow row = sampleRow("w" + std::to_string(writer) + "/" + std::to_string(i),
                                     writer == 0 ? "pass" : "fail", i, "2026-03-10T14:00:00.000Z");
          row.regions = "\"" + regions + std::to_string(i) + "\"";
          history.append(row);
        }
      } catch (...) {
        status = 1;
      }
      _exit(status);
    }
  }
  for (const pid_t child : children) {
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const ResultHistory history(path, ResultHistory::Open::kExisting);
  const std::vector<HistoryRow> rows = history.rows();
  ASSERT_EQ(rows.size(), 2u * kRowsEach);
  std::set<std::string> seen;
  for (const HistoryRow& row : rows) {
    // A name such as "w0/17" has the writer digit at index 1 and the row index from index 3 on.
    const int writer = row.pathText[1] - '0';
    const int i = std::stoi(row.pathText.substr(3));
    EXPECT_EQ(row.verdict, writer == 0 ? "pass" : "fail");
    EXPECT_EQ(row.ratio, i);
    EXPECT_EQ(row.regions, "\"" + regions + std::to_string(i) + "\"");
    seen.insert(row.pathText);
  }
  // 600 distinct names show that no row was lost or written twice.
  EXPECT_EQ(seen.size(), 2u * kRowsEach);
}

struct BadFileCase {
  const char* label;
  std::function<void(const std::string& path)> prepare;
  const char* messagePart;
};

void PrintTo(const BadFileCase& c, std::ostream* os) { *os << c.label; }

class ResultHistoryBadFile : public ::testing::TestWithParam<BadFileCase> {};

// A file that is no history of this tallen is refused naming it, and left as it was.
TEST_P(ResultHistoryBadFile, IsRefusedNamingTheFileAndLeftAlone) {
  ScratchFolder folder;
  const std::string path = folder.file(kResultHistoryFile);
  GetParam().prepare(path);
  // symlink_status looks at the link itself, so a planted link whose target does not exist still
  // counts as present.
  const bool wasThere = fs::exists(fs::symlink_status(path));
  const auto sizeBefore = fs::is_regular_file(fs::symlink_status(path)) ? fs::file_size(path) : 0;
  try {
    ResultHistory history(path);
    ADD_FAILURE() << "opened";
  } catch (const HistoryError& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find(path), std::string::npos) << message;
    EXPECT_NE(message.find(GetParam().messagePart), std::string::npos) << message;
  }
  EXPECT_EQ(fs::exists(fs::symlink_status(path)), wasThere);
  if (fs::is_regular_file(fs::symlink_status(path))) EXPECT_EQ(fs::file_size(path), sizeBefore);
  // The target of the link was never created: the open refused the link instead of writing through
  // it.
  EXPECT_FALSE(fs::exists(folder.file("elsewhere.sqlite")));
}

// The cases are 4096 bytes of text that SQLite rejects as not a database, a folder, a link to a
// file that is not there, and a database whose user_version 99 is above this build's version.
const BadFileCase kBadFileCases[] = {
    {"not_a_database",
     [](const std::string& path) { std::ofstream(path) << std::string(4096, 'x'); },
     "not a database"},
    {"a_folder", [](const std::string& path) { fs::create_directory(path); }, "cannot open"},
    {"a_planted_link",
     [](const std::string& path) {
       fs::create_symlink(fs::path(path).parent_path() / "elsewhere.sqlite", path);
     },
     "cannot open"},
    {"a_later_schema", [](const std::string& path) { rawExecute(path, "PRAGMA user_version=99"); },
     "later tallen"},
};

INSTANTIATE_TEST_SUITE_P(ResultHistory, ResultHistoryBadFile, ::testing::ValuesIn(kBadFileCases),
                         [](const auto& info) { return std::string(info.param.label); });

// Opening a missing file with kExisting fails before anything is written, so no database, WAL or
// journal file appears.
TEST(ResultHistory, OpeningAnExistingHistoryCreatesNone) {
  ScratchFolder folder;
  EXPECT_THROW(ResultHistory(folder.file(kResultHistoryFile), ResultHistory::Open::kExisting),
               HistoryError);
  EXPECT_TRUE(fs::is_empty(folder.path()));
}

}  // namespace
}  // namespace tallen
