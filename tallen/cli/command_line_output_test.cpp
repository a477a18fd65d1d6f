// What inspect prints and writes for a script: verdicts, formats, overlays, -C and '-'.
#include "tallen/cli/command_line.h"

#include "tallen/cli/cli_test_support.h"
#include "tallen/cli/overlay_file.h"
#include "testing/csv_record.h"
#include "tallen/core/procedure.h"
#include "tallen/core/recording_viewer.h"
#include "kit_version.h"

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <optional>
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
using nlohmann::json;

// Between the good part's ratio (below 0.001) and the defects' (above 0.012).
constexpr const char kMaxRatio[] = "0.005";
// The bottom rows of a map where its ratio text is drawn: the overlay is compared with the
// written map everywhere above them, and with the procedure's unmarked map everywhere.
constexpr int kTextRows = 24;

// Paths are relative to the work folder the fixture makes current, with the pictures in a sibling
// folder.
std::string picture(const std::string& name) { return "../pictures/" + name + ".jpg"; }

// Fields of one RFC 4180 record (quoted fields may hold commas and doubled quotes).
std::vector<std::string> csvFields(const std::string& line) {
  // parseCsvRecord returns an empty optional for text that is not one record. The EXPECT records
  // that failure, and the empty vector returned makes the caller's later field checks fail instead
  // of reading out of range.
  const std::optional<std::vector<std::string>> fields = kit::testing::parseCsvRecord(line);
  EXPECT_TRUE(fields.has_value()) << "not a CSV record: " << line;
  return fields.value_or(std::vector<std::string>());
}

// Fixture that creates an inspection area, writes six demo pictures and makes the area's work
// folder current through guard_. area_ is declared before guard_, so it is built first and guard_
// can take area_.work(). guard_ is destroyed first, restoring the previous directory before the
// area is torn down.
class CommandLineOutput : public ::testing::Test {
 protected:
  CommandLineOutput() : guard_(area_.work()) {
    for (const char* name :
         {"good_1", "good_2", "good_3", "check_good_1", "check_scratch", "check_blob"}) {
      area_.writePicture(name, cli_testing::demoShot(name));
    }
    // A path a CSV reader must take from quotes: a comma and a quote in the name.
    fs::copy_file(area_.path("pictures/check_blob.jpg"), area_.path("pictures/blob, \"b\".jpg"));
  }

  // Every test starts from a template made from good_1 and a model registered from good_1 to
  // good_3. The ASSERTs stop the test if either run fails.
  void SetUp() override {
    ASSERT_EQ(runTallen({"--quiet", "template", picture("good_1")}).status, kExitSuccess);
    ASSERT_EQ(
        runTallen({"--quiet", "register", picture("good_1"), picture("good_2"), picture("good_3")})
            .status,
        kExitSuccess);
  }

  // Inspected in this order, these three give pass, fail, fail at kMaxRatio. The third is the blob
  // copy whose name holds a comma and quotes.
  const std::vector<std::string> images_ = {picture("check_good_1"), picture("check_scratch"),
                                            "../pictures/blob, \"b\".jpg"};
  InspectionArea area_;
  WorkingDirectoryGuard guard_;
};

struct VerdictCase {
  const char* label;
  std::vector<std::string> images;
  int status;
};

void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.label; }

class CommandLineVerdict : public CommandLineOutput,
                           public ::testing::WithParamInterface<VerdictCase> {};

// --quiet leaves only result lines on standard output, one per picture, and any single fail turns
// the exit status into kExitCheckFailed.
TEST_P(CommandLineVerdict, ExitsThreeWhenAnyPictureFails) {
  std::vector<std::string> arguments = {"--quiet", "inspect", "--max-ratio", kMaxRatio};
  for (const std::string& name : GetParam().images) arguments.push_back(picture(name));
  const RunResult result = runTallen(arguments);
  EXPECT_EQ(result.status, GetParam().status) << result.err;
  EXPECT_EQ(splitLines(result.out).size(), GetParam().images.size()) << result.out;
}

const VerdictCase kVerdictCases[] = {
    {"good_passes", {"check_good_1"}, kExitSuccess},
    {"scratch_fails", {"check_scratch"}, kExitCheckFailed},
    {"one_failure_among_passes", {"check_good_1", "check_blob", "check_good_1"}, kExitCheckFailed},
};

INSTANTIATE_TEST_SUITE_P(CommandLineOutput, CommandLineVerdict, ::testing::ValuesIn(kVerdictCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(CommandLineOutput, WithoutMaxRatioTheLineIsTheHistoricalOne) {
  // Without --format the output must be the same bytes as with --format tsv.
  const RunResult tsv = runTallen({"--quiet", "inspect", images_[0]});
  const RunResult named = runTallen({"--quiet", "inspect", "--format", "tsv", images_[0]});
  ASSERT_EQ(tsv.status, kExitSuccess);
  EXPECT_EQ(named.out, tsv.out);
  ASSERT_EQ(splitLines(tsv.out).size(), 1u);
  // The ratio is printed with four decimals in six characters, e.g. "0.0123", so substr(6) starts
  // at the tab before the path.
  EXPECT_EQ(tsv.out.substr(6), "\t" + images_[0] + "\n");
  const RunResult judged = runTallen({"--quiet", "inspect", "--max-ratio", kMaxRatio, images_[0]});
  // --max-ratio changes nothing else: it only appends a tab and the verdict before the newline.
  EXPECT_EQ(judged.out, tsv.out.substr(0, tsv.out.size() - 1) + "\tpass\n");
}

TEST_F(CommandLineOutput, JsonLinesParseAndAgreeWithTsv) {
  std::vector<std::string> arguments = {"inspect", "--format", "json",   "--max-ratio",
                                        kMaxRatio, "--map",    "../maps"};
  arguments.insert(arguments.end(), images_.begin(), images_.end());
  // Not quiet: the trace lines must go to standard error, so standard output parses.
  const RunResult result = runTallen(arguments);
  ASSERT_EQ(result.status, kExitCheckFailed) << result.err;
  // The score trace must appear on standard error, proving it was kept off standard output.
  EXPECT_NE(result.err.find("正規化相互相関関数="), std::string::npos);
  const std::vector<std::string> lines = splitLines(result.out);
  ASSERT_EQ(lines.size(), images_.size()) << result.out;

  std::vector<std::string> tsvArguments = {"--quiet", "inspect"};
  tsvArguments.insert(tsvArguments.end(), images_.begin(), images_.end());
  const std::vector<std::string> tsv = splitLines(runTallen(tsvArguments).out);
  ASSERT_EQ(tsv.size(), images_.size());

  const char* verdicts[] = {"pass", "fail", "fail"};
  for (size_t i = 0; i < lines.size(); ++i) {
    const json object = json::parse(lines[i]);
    EXPECT_EQ(object["path"], images_[i]);
    // EXPECT_DOUBLE_EQ allows only a few ULPs of difference, so the JSON ratio must be the same
    // four-decimal value the TSV line shows.
    EXPECT_DOUBLE_EQ(object["ratio"].get<double>(), std::stod(tsv[i].substr(0, 6)));
    EXPECT_GT(object["matchScore"].get<double>(), 0.9);
    EXPECT_TRUE(object["matchPoint"]["x"].is_number_integer());
    EXPECT_TRUE(object["matchPoint"]["y"].is_number_integer());
    EXPECT_EQ(object["verdict"], verdicts[i]);
    EXPECT_TRUE(fs::exists(object["map"].get<std::string>())) << object["map"];
    // No overlay key is written when --overlay is not given.
    EXPECT_FALSE(object.contains("overlay"));
  }
}

TEST_F(CommandLineOutput, CsvHasAHeaderAndQuotesThePath) {
  std::vector<std::string> arguments = {"inspect", "--format", "csv", "--max-ratio", kMaxRatio};
  arguments.insert(arguments.end(), images_.begin(), images_.end());
  const RunResult result = runTallen(arguments);
  ASSERT_EQ(result.status, kExitCheckFailed) << result.err;
  const std::vector<std::string> lines = splitLines(result.out);
  // One header line, then one line per image.
  ASSERT_EQ(lines.size(), images_.size() + 1) << result.out;
  EXPECT_EQ(csvFields(lines[0]),
            (std::vector<std::string>{"path", "ratio", "match_score", "match_x", "match_y",
                                      "verdict", "region_count", "largest_area", "error"}));
  const char* verdicts[] = {"pass", "fail", "fail"};
  for (size_t i = 0; i < images_.size(); ++i) {
    const std::vector<std::string> fields = csvFields(lines[i + 1]);
    // Every row has all nine header columns, with an empty error field for a picture that was
    // inspected.
    ASSERT_EQ(fields.size(), 9u) << lines[i + 1];
    EXPECT_EQ(fields[8], "");
    EXPECT_EQ(fields[0], images_[i]);
    EXPECT_EQ(fields[5], verdicts[i]);
    EXPECT_EQ(fields[1].size(), 6u) << fields[1];
  }
}

// The overlay is the aligned patch with pure red exactly where the defect map is white. The map
// file carries the ratio text in its bottom rows; the overlay does not, so it is compared with
// the map file above those rows and with the procedure's map without text everywhere.
TEST_F(CommandLineOutput, OverlayIsRedExactlyWhereTheMapIsWhite) {
  const std::string image = picture("check_blob");
  const RunResult result =
      runTallen({"--quiet", "inspect", "--map", "../maps", "--overlay", "../overlays", image});
  ASSERT_EQ(result.status, kExitSuccess) << result.err;
  const cv::Mat overlay = cv::imread("../overlays/check_blob_overlay.png", cv::IMREAD_UNCHANGED);
  const cv::Mat map = cv::imread("../maps/check_blob_defects.png", cv::IMREAD_UNCHANGED);
  ASSERT_EQ(overlay.type(), CV_8UC3);
  ASSERT_EQ(map.type(), CV_8UC1);
  ASSERT_EQ(overlay.size(), map.size());

  RecordingViewer viewer;
  ProcedureOptions keep;
  keep.keepImages = true;
  // The same file run directly through processImage with keepImages set, so defectMask and patch
  // are available to compare against the overlay.
  const ProcedureResult direct = processImage(cv::imread(image, cv::IMREAD_COLOR), kInspectMode,
                                              viewer, Console{nullptr, nullptr}, keep);
  ASSERT_EQ(direct.defectMask.size(), map.size());

  int red = 0;
  for (int y = 0; y < overlay.rows; ++y) {
    for (int x = 0; x < overlay.cols; ++x) {
      const cv::Vec3b pixel = overlay.at<cv::Vec3b>(y, x);
      // OpenCV keeps colour pixels in BGR order, so (0, 0, 255) is pure red.
      const bool isRed = pixel == cv::Vec3b(0, 0, 255);
      red += isRed;
      // Red must match a mask value of 255 exactly, including in the bottom rows where the written
      // map has its text.
      ASSERT_EQ(isRed, direct.defectMask.at<uchar>(y, x) == 255) << x << "," << y;
      // Above the text rows the written map must agree with the overlay as well.
      if (y < overlay.rows - kTextRows) {
        ASSERT_EQ(isRed, map.at<uchar>(y, x) == 255) << x << "," << y;
      }
      // Pixels in kRegionBoxColour are exempt because region boxes are drawn over the patch. Every
      // other non-red pixel must be the aligned patch unchanged.
      if (!isRed && pixel != kRegionBoxColour) {
        ASSERT_EQ(pixel, direct.patch.at<cv::Vec3b>(y, x)) << x << "," << y;
      }
    }
  }
  EXPECT_GT(red, 100);  // the blob
  // The text is drawn on the map only.
  EXPECT_GT(cv::countNonZero(map.rowRange(map.rows - kTextRows, map.rows)),
            cv::countNonZero(direct.defectMask.rowRange(map.rows - kTextRows, map.rows)));
}

TEST_F(CommandLineOutput, DashReadsThePicturesFromStandardInput) {
  // The blank line between paths is skipped, and the read paths keep their order. The output must
  // match naming the same three paths in that order.
  const RunResult listed =
      runTallen({"--quiet", "inspect", "-"}, images_[1] + "\n\n" + images_[0] + "\n" + images_[2]);
  ASSERT_EQ(listed.status, kExitSuccess) << listed.err;
  const RunResult named = runTallen({"--quiet", "inspect", images_[1], images_[0], images_[2]});
  EXPECT_EQ(listed.out, named.out);

  // A list holding only blank lines is a usage error.
  const RunResult empty = runTallen({"--quiet", "inspect", "-"}, "\n");
  EXPECT_EQ(empty.status, kExitUsage);
  EXPECT_NE(empty.err.find("no picture paths on standard input"), std::string::npos);
  // A read path that does not exist is an error whose message names that path.
  const RunResult missing = runTallen({"--quiet", "inspect", "-"}, "../pictures/none.jpg\n");
  EXPECT_EQ(missing.status, kExitError);
  EXPECT_NE(missing.err.find("../pictures/none.jpg"), std::string::npos);
}

// A line must not stop at a picture it cannot inspect: every picture of a list, named or read
// from standard input, gets its line, a refused one with the reason, and the status says so.
class CommandLineRefused : public CommandLineOutput,
                           public ::testing::WithParamInterface<int /* jobs */> {
 protected:
  // Base SetUp runs first so the model exists. Then the fixture adds three pictures that cannot be
  // inspected: an all-black image, a text file with a .jpg name, and a downscaled picture.
  void SetUp() override {
    CommandLineOutput::SetUp();
    area_.writeImage("dark.jpg", cv::Mat::zeros(cli_testing::kPictureSize, CV_8UC3));
    area_.writeFile("pictures/notes.jpg", "shift 2: all good\n");
    area_.writePicture("small", cli_testing::demoShot("check_good_1"), cv::Size(160, 120));
  }

  // Indexed alongside verdicts and reasons in the test: pass, four refusals with different causes,
  // and fail.
  const std::vector<std::string> list_ = {
      picture("check_good_1"), "../pictures/dark.jpg", "../pictures/notes.jpg",
      "../pictures/none.jpg",  "../pictures/small.jpg", picture("check_scratch")};
};

// Named and standard-input runs must both give one JSON line per path, in list order. Refused
// lines carry an error, a null ratio and an empty map. One pass out of six makes the summary "5 of
// 6 pictures" on standard error, even under --quiet.
TEST_P(CommandLineRefused, EveryPictureGetsItsLineAndTheBatchGoesOn) {
  const std::vector<std::string> options = {"--quiet", "inspect", "--max-ratio", kMaxRatio,
                                            "--jobs", std::to_string(GetParam()), "--format",
                                            "json", "--map", "../maps"};
  std::vector<std::string> named = options;
  named.insert(named.end(), list_.begin(), list_.end());
  std::vector<std::string> listed = options;
  listed.push_back("-");
  std::string input;
  for (const std::string& path : list_) input += path + "\n";
  for (const RunResult& result : {runTallen(named), runTallen(listed, input)}) {
    EXPECT_EQ(result.status, kExitCheckFailed) << result.err;
    const std::vector<std::string> lines = splitLines(result.out);
    ASSERT_EQ(lines.size(), list_.size()) << result.out;
    const char* verdicts[] = {"pass", "refused", "refused", "refused", "refused", "fail"};
    const char* reasons[] = {"", "no object found", "not a picture", "no such file",
                             "larger than the picture", ""};
    for (size_t i = 0; i < lines.size(); ++i) {
      const json object = json::parse(lines[i]);
      EXPECT_EQ(object["path"], list_[i]);
      EXPECT_EQ(object["verdict"], verdicts[i]) << lines[i];
      // An empty reason marks a picture that was inspected, which has no error key and a written
      // map.
      if (*reasons[i] == '\0') {
        EXPECT_FALSE(object.contains("error")) << lines[i];
        EXPECT_TRUE(fs::exists(object["map"].get<std::string>())) << lines[i];
        continue;
      }
      EXPECT_NE(object["error"].get<std::string>().find(reasons[i]), std::string::npos)
          << lines[i];
      EXPECT_TRUE(object["ratio"].is_null()) << lines[i];
      EXPECT_EQ(object["map"], "") << lines[i];
    }
    EXPECT_NE(result.err.find("5 of 6 pictures"), std::string::npos) << result.err;
  }
  // A refused picture leaves no map behind.
  EXPECT_FALSE(fs::exists("../maps/dark_defects.png"));
}

// Runs once with one job and once with three, so the order of lines and the outcomes must not
// depend on parallel work.
INSTANTIATE_TEST_SUITE_P(CommandLineOutput, CommandLineRefused, ::testing::Values(1, 3));

TEST_F(CommandLineOutput, DashCRunsElsewhereAndComesBack) {
  const fs::path here = fs::current_path();
  // Running from the area's root makes "work" the -C target, while "pictures/..." and "maps" are
  // resolved from the caller's folder.
  fs::current_path(area_.root());
  // The pictures and folders named are where the caller is, not in the working folder.
  const std::string named = "pictures/check_good_1.jpg";
  const RunResult moved =
      runTallen({"-C", "work", "--quiet", "inspect", "--map", "maps", named});
  const RunResult swapped = runTallen({"--quiet", "-Cwork", "inspect", named});
  const RunResult listed = runTallen({"-C", "work", "--quiet", "inspect", "-"}, named + "\n");
  // After three -C runs the test's own current directory must still be the root.
  EXPECT_EQ(fs::current_path(), fs::path(area_.root()));
  EXPECT_TRUE(fs::exists(area_.path("maps/check_good_1_defects.png")));
  fs::current_path(here);
  const RunResult inPlace = runTallen({"--quiet", "inspect", images_[0]});
  ASSERT_EQ(moved.status, kExitSuccess) << moved.err;
  const std::string ratio = inPlace.out.substr(0, inPlace.out.find('\t'));
  // The printed path is exactly as given, and its ratio equals the one from a run inside the work
  // folder.
  EXPECT_EQ(moved.out, ratio + "\t" + named + "\n");
  EXPECT_EQ(swapped.out, moved.out);
  EXPECT_EQ(listed.out, moved.out);

  // A -C target that does not exist is an error that carries the system's message for the path.
  const RunResult nowhere = runTallen({"-C", "../nothere", "status"});
  EXPECT_EQ(nowhere.status, kExitError);
  EXPECT_NE(nowhere.err.find("../nothere: No such file or directory"), std::string::npos)
      << nowhere.err;
}

// A name holding a newline or tab cannot forge a result line or a column.
TEST_F(CommandLineOutput, ControlCharactersOfPathsAreEscaped) {
  // A name with a newline and a tab inside it.
  const std::string forged = "../pictures/scratch\n0.0000\tok.jpg";
  fs::copy_file(area_.path("pictures/check_scratch.jpg"), forged);
  const RunResult result = runTallen({"inspect", "--max-ratio", kMaxRatio, forged});
  EXPECT_EQ(result.status, kExitCheckFailed) << result.err;
  const std::vector<std::string> lines = splitLines(result.out);
  ASSERT_FALSE(lines.empty());
  // In TSV the newline and tab are written as backslash-n and backslash-t, so the last line still
  // holds one path column and the verdict.
  EXPECT_EQ(lines.back().substr(6), "\t../pictures/scratch\\n0.0000\\tok.jpg\tfail");
  const RunResult json = runTallen({"--quiet", "inspect", "--format", "json", forged});
  // JSON keeps the raw name, since the JSON string escaping carries it intact.
  EXPECT_EQ(json::parse(json.out)["path"], forged);

  const RunResult missing = runTallen({"inspect", "../pictures/a\nb.jpg"});
  EXPECT_EQ(missing.status, kExitError);
  // The error for a missing path escapes it too, so the message stays a single line.
  EXPECT_NE(missing.err.find("../pictures/a\\nb.jpg"), std::string::npos) << missing.err;
  EXPECT_EQ(splitLines(missing.err).size(), 1u) << missing.err;
}

TEST(CommandLineVersion, PrintsTheKitVersion) {
  const RunResult result = runTallen({"--version"});
  EXPECT_EQ(result.status, kExitSuccess);
  // Exactly "tallen ", the kit version and a newline, with nothing on standard error.
  EXPECT_EQ(result.out, std::string("tallen ") + kKitVersion + "\n");
  EXPECT_EQ(result.err, "");
}

}  // namespace
}  // namespace tallen
