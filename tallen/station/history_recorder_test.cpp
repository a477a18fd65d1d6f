/*
 * Checks that the recorder creates the database lazily and stays silent and writes nothing when
 * off. It also checks that an unwritable database is reported once, then followed by a recovery
 * report with the count of lost rows.
 */
#include "tallen/station/history_recorder.h"

#include "tallen/station/station_test_support.h"
#include "testing/scratch_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tallen {
namespace {

namespace fs = std::filesystem;
using kit::testing::ScratchFolder;
using station_testing::sampleRow;

TEST(HistoryRecorder, OpensTheDatabaseOnlyAtTheFirstRow) {
  ScratchFolder folder;
  std::vector<std::string> reports;
  HistoryRecorder recorder(
      true, [&](const std::string& r) { reports.push_back(r); }, folder.file(kResultHistoryFile));
  // Nothing exists before the first record call, so the constructor alone leaves the folder
  // untouched.
  EXPECT_TRUE(fs::is_empty(folder.path()));
  recorder.record(sampleRow("a", "pass", 0.0, "2026-03-10T14:00:00.000Z"));
  recorder.record(sampleRow("b", "fail", 0.1, "2026-03-10T14:00:01.000Z"));
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(ResultHistory(folder.file(kResultHistoryFile)).rows().size(), 2u);
}

TEST(HistoryRecorder, OffRecordsNothing) {
  ScratchFolder folder;
  HistoryRecorder recorder(
      false, [](const std::string&) { FAIL(); }, folder.file(kResultHistoryFile));
  recorder.record(sampleRow("a", "pass", 0.0, "2026-03-10T14:00:00.000Z"));
  EXPECT_TRUE(fs::is_empty(folder.path()));
}

// A database that cannot be written is said once, not at every picture; once it can be written
// again the rows go on and the gap is counted.
TEST(HistoryRecorder, ReportsAnUnwritableDatabaseOnceAndRecoversWhenItCan) {
  ScratchFolder folder;
  const std::string path = folder.file(kResultHistoryFile);
  // A file of 4096 bytes of 'x' stands at the database path; the single report below shows the
  // history cannot use it.
  std::ofstream(path) << std::string(4096, 'x');
  std::vector<std::string> reports;
  HistoryRecorder recorder(
      true, [&](const std::string& r) { reports.push_back(r); }, path);
  for (int i = 0; i < 3; ++i) {
    recorder.record(sampleRow(std::to_string(i), "pass", 0.0, "2026-03-10T14:00:00.000Z"));
  }
  // Three failures give one report but three lost rows.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find(path), std::string::npos) << reports[0];
  EXPECT_NE(reports[0].find("not kept"), std::string::npos) << reports[0];
  EXPECT_EQ(recorder.lostRows(), 3u);

  // With the file gone, the next record creates a new database, which holds only the row written
  // after recovery.
  fs::remove(path);
  recorder.record(sampleRow("back", "pass", 0.0, "2026-03-10T14:00:00.000Z"));
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_NE(reports[1].find("3 missing"), std::string::npos) << reports[1];
  EXPECT_EQ(ResultHistory(path).rows().size(), 1u);
}

}  // namespace
}  // namespace tallen
