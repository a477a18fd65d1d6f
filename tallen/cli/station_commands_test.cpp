/*
 * End-to-end tests of the station commands, run through runTallen in a working folder that each
 * test prepares with six demo pictures. Most tests register a model from three good shots and
 * inspect three check pictures under a 0.005 ratio limit. They then check what history records and
 * prints, how its filters, formats and pruning behave, what report writes, and which option
 * mistakes are refused with a usage status.
 */
#include "tallen/cli/command_line.h"

#include "tallen/cli/cli_test_support.h"
#include "tallen/station/result_history.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tallen {
namespace {

namespace fs = std::filesystem;
using cli_testing::InspectionArea;
using cli_testing::RunResult;
using cli_testing::runTallen;
using cli_testing::splitLines;
using cli_testing::WorkingDirectoryGuard;
using Arguments = std::vector<std::string>;

// The path is relative to the working folder the fixture enters, and history is expected to keep
// it exactly as it was given.
std::string picture(const std::string& name) { return "../pictures/" + name + ".jpg"; }

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  // The search restarts one character past each hit, so overlapping matches count too: "aa" occurs
  // twice in "aaa", at 0 and at 1.
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

class StationCommands : public ::testing::Test {
 protected:
  // area_ is declared before guard_, so the area exists when the guard enters its working folder
  // and outlives the guard. Relative names such as kResultHistoryFile therefore land inside the
  // area.
  StationCommands() : guard_(area_.work()) {
    for (const char* name :
         {"good_1", "good_2", "good_3", "check_good_1", "check_scratch", "check_blob"}) {
      area_.writePicture(name, cli_testing::demoShot(name));
    }
  }
  // The template comes from good_1 and the model from all three good shots, which is why
  // modelSamples is expected to be 3.
  void registerModel() {
    ASSERT_EQ(runTallen({"--quiet", "template", picture("good_1")}).status, kExitSuccess);
    ASSERT_EQ(
        runTallen({"--quiet", "register", picture("good_1"), picture("good_2"), picture("good_3")})
            .status,
        kExitSuccess);
  }
  RunResult inspectThree(const Arguments& extra = {}) {
    // --max-ratio 0.005 gives the pass/fail rule, and any extra arguments go before the pictures.
    Arguments arguments = {"--quiet", "inspect", "--max-ratio", "0.005"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    for (const char* name : {"check_good_1", "check_scratch", "check_blob"}) {
      arguments.push_back(picture(name));
    }
    return runTallen(arguments);
  }

  InspectionArea area_;
  WorkingDirectoryGuard guard_;
};

TEST_F(StationCommands, EveryInspectedPictureIsKeptWithWhatJudgedIt) {
  registerModel();
  EXPECT_FALSE(fs::exists(kResultHistoryFile)) << "register keeps no results";
  const RunResult inspected = inspectThree({"--overlay", "../overlays"});
  // One check picture fails, so the run exits with kExitCheckFailed even though every picture was
  // inspected.
  ASSERT_EQ(inspected.status, kExitCheckFailed) << inspected.err;

  const RunResult listed = runTallen({"history", "--format", "json"});
  ASSERT_EQ(listed.status, kExitSuccess) << listed.err;
  const std::vector<std::string> lines = splitLines(listed.out);
  // There is one JSON object per line, in the order the pictures were inspected: the good picture
  // first, then the scratch.
  ASSERT_EQ(lines.size(), 3u) << listed.out;
  const nlohmann::json good = nlohmann::json::parse(lines[0]);
  const nlohmann::json scratch = nlohmann::json::parse(lines[1]);
  EXPECT_EQ(good["path"], picture("check_good_1"));
  EXPECT_EQ(good["verdict"], "pass");
  EXPECT_EQ(scratch["verdict"], "fail");
  EXPECT_GT(scratch["ratio"].get<double>(), 0.005);
  EXPECT_EQ(scratch["overlay"], "../overlays/check_scratch_overlay.png");
  EXPECT_EQ(scratch["fileSize"], fs::file_size(picture("check_scratch")));
  EXPECT_EQ(scratch["modelSamples"], 3);
  EXPECT_EQ(scratch["modelDigest"].get<std::string>().size(), 64u);
  EXPECT_EQ(scratch["settings"]["maxRatio"], 0.005);
  EXPECT_EQ(scratch["settings"]["overlay"], "../overlays");
  EXPECT_GT(scratch["durationMs"].get<double>(), 0.0);
  // The regions come from the core's result, as the result line gives them.
  ASSERT_FALSE(scratch["regions"].empty());
  EXPECT_EQ(scratch["regionCount"].get<std::size_t>(), scratch["regions"].size());
  // Regions are expected largest first, so the first region's area equals largestArea.
  EXPECT_EQ(scratch["largestArea"], scratch["regions"][0]["area"]);
  // Without any configure call, the recorded preset is classic.
  EXPECT_EQ(good["settings"]["preset"], "classic");
}

// A refused picture is kept with its verdict; configure --history off keeps nothing more.
TEST_F(StationCommands, RefusedPicturesAreKeptAndHistoryOffKeepsNothing) {
  registerModel();
  // A .jpg that holds plain text is refused rather than judged, and it still gets a row.
  std::ofstream(area_.path("pictures/notes.jpg")) << "not a picture";
  const RunResult inspected =
      runTallen({"--quiet", "inspect", "--max-ratio", "0.005", picture("notes")});
  EXPECT_EQ(inspected.status, kExitCheckFailed) << inspected.err;
  const std::vector<std::string> lines = splitLines(runTallen({"history", "--format", "json"}).out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(lines[0])["verdict"], "refused");

  // With history turned off, the three further inspections add no rows, so the count stays at 1.
  ASSERT_EQ(runTallen({"configure", "--history", "off"}).status, kExitSuccess);
  inspectThree();
  EXPECT_EQ(splitLines(runTallen({"history", "--format", "json"}).out).size(), 1u);
}

// The verdict matters more than its log: a history that cannot be written is said once, and every
// picture is still inspected and reported.
TEST_F(StationCommands, AnUnwritableHistoryIsReportedOnceWhileTheInspectionsGoOn) {
  registerModel();
  // A directory in the database's place makes every history write fail. The inspection must still
  // print three result lines and warn about the file exactly once.
  fs::create_directory(kResultHistoryFile);  // in the database's place
  const RunResult inspected = inspectThree();
  EXPECT_EQ(inspected.status, kExitCheckFailed) << inspected.err;
  EXPECT_EQ(splitLines(inspected.out).size(), 3u) << inspected.out;
  EXPECT_EQ(occurrences(inspected.err, kResultHistoryFile), 1u) << inspected.err;
  EXPECT_NE(inspected.err.find("tallen: warning: "), std::string::npos) << inspected.err;
}

TEST_F(StationCommands, HistoryFiltersAndFormatsParseBack) {
  registerModel();
  ASSERT_EQ(inspectThree().status, kExitCheckFailed);

  const RunResult failed = runTallen({"history", "--verdict", "fail", "--format", "csv"});
  ASSERT_EQ(failed.status, kExitSuccess) << failed.err;
  const std::vector<std::string> csv = splitLines(failed.out);
  ASSERT_EQ(csv.size(), 3u) << failed.out;  // header and the two flawed pictures
  EXPECT_EQ(csv[0].rfind("id,time,path,", 0), 0u);
  // Every data row carries fail in its verdict field.
  for (std::size_t i = 1; i < csv.size(); ++i) EXPECT_NE(csv[i].find(",fail,"), std::string::npos);

  // Only check_blob matches the glob, and with the text format's header line that gives 2 lines.
  EXPECT_EQ(splitLines(runTallen({"history", "--path", "*blob*"}).out).size(), 2u);
  // All three rows are newer than an hour ago, so the three rows plus the header give 4.
  EXPECT_EQ(splitLines(runTallen({"history", "--since", "1h"}).out).size(), 4u);
  // No row is older than an hour, so only the header is left.
  EXPECT_EQ(splitLines(runTallen({"history", "--until", "1h"}).out).size(), 1u);
  // none matches only rows judged without a rule, and all three had --max-ratio, so only the
  // header is left.
  EXPECT_EQ(splitLines(runTallen({"history", "--verdict=none"}).out).size(), 1u);

  // Pruning before an hour ago removes nothing, because every row is newer.
  const RunResult pruned = runTallen({"history", "--prune-before", "1h"});
  EXPECT_EQ(pruned.status, kExitSuccess);
  EXPECT_NE(pruned.err.find("0 results"), std::string::npos) << pruned.err;
  EXPECT_EQ(ResultHistory().rows().size(), 3u);
  // A time far in the future lies after every row, so all three rows are deleted.
  const RunResult all = runTallen({"history", "--prune-before", "2200-01-01T00:00Z"});
  EXPECT_NE(all.err.find("3 results"), std::string::npos) << all.err;
  EXPECT_TRUE(ResultHistory().rows().empty());
  EXPECT_TRUE(fs::exists(kResultHistoryFile));  // rows go, the file stays
}

TEST_F(StationCommands, ReportCountsTheShiftAndWritesItsPage) {
  registerModel();
  ASSERT_EQ(inspectThree().status, kExitCheckFailed);
  // Without --since, report looks back over the default 24h, which covers the three inspections.
  const RunResult report = runTallen({"report", "--out", "../report"});
  ASSERT_EQ(report.status, kExitSuccess) << report.err;
  for (const char* part : {": 3\n", "  pass                1\n", "  fail                2\n",
                           "yield 33.3 % (1 passed of 3 judged)"}) {
    EXPECT_NE(report.out.find(part), std::string::npos) << part << " in\n" << report.out;
  }
  EXPECT_TRUE(fs::is_regular_file("../report/index.html"));
  EXPECT_TRUE(fs::is_regular_file("../report/defect-heat-map.png"));
}

TEST_F(StationCommands, WithoutAHistoryTheCommandsSaySoAndCreateNothing) {
  // With no history in the folder, history and report both succeed with a note, and neither may
  // create the database.
  const RunResult listed = runTallen({"history"});
  EXPECT_EQ(listed.status, kExitSuccess);
  EXPECT_NE(listed.err.find("no results recorded here yet"), std::string::npos) << listed.err;
  EXPECT_EQ(runTallen({"report"}).status, kExitSuccess);
  EXPECT_FALSE(fs::exists(kResultHistoryFile));
}

struct UsageCase {
  Arguments arguments;
  const char* messagePart;
};

class StationUsage : public ::testing::TestWithParam<UsageCase> {};

// Each misuse must exit with kExitUsage, state its reason and point to the help.
TEST_P(StationUsage, IsRefusedWithItsReason) {
  const RunResult result = runTallen(GetParam().arguments);
  EXPECT_EQ(result.status, kExitUsage);
  EXPECT_NE(result.err.find(GetParam().messagePart), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("Try 'tallen --help'"), std::string::npos) << result.err;
}

// The cases cover a bad time, verdict and format, prune combined with another option, an until
// that is not after since, a missing value, a stray argument, an option that belongs to another
// command, and ports outside 1 to 65535.
INSTANTIATE_TEST_SUITE_P(
    StationCommands, StationUsage,
    ::testing::Values(UsageCase{{"history", "--since", "yesterday"}, "'yesterday' is no time"},
                      UsageCase{{"history", "--verdict", "good"}, "--verdict is pass"},
                      UsageCase{{"history", "--format", "xml"}, "--format of history"},
                      UsageCase{{"history", "--prune-before", "2d", "--verdict", "fail"},
                                "takes no other option"},
                      UsageCase{{"history", "--since", "1h", "--until", "2h"}, "is not after"},
                      UsageCase{{"history", "--since"}, "--since needs a value"},
                      UsageCase{{"history", "extra"}, "takes no argument"},
                      UsageCase{{"report", "--verdict", "fail"}, "unknown option"},
                      UsageCase{{"serve", "--port", "0"}, "--port needs a port number"},
                      UsageCase{{"serve", "--port", "70000"}, "--port needs a port number"},
                      UsageCase{{"serve", "--since", "1h"}, "unknown option"}));

// --help after a station command prints the station usage with success, and the usage names the
// database file.
TEST(StationHelp, NamesTheStationCommands) {
  const RunResult help = runTallen({"history", "--help"});
  EXPECT_EQ(help.status, kExitSuccess);
  for (const char* part : {"history [--since T]", "--prune-before T", "report [--since T]",
                           "serve [--port P] [--bind ADDR]", "tallen-results.sqlite"}) {
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  }
}

}  // namespace
}  // namespace tallen
