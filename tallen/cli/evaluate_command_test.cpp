// tallen evaluate on generated good and defective pictures against a real model: the figures,
// what it writes and refuses, and the report page loaded in a headless browser.
#include "tallen/cli/cli_test_support.h"
#include "tallen/core/model_record.h"
#include "demo/generator/demo_set.h"

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace tallen {
namespace {

namespace fs = std::filesystem;
using cli_testing::InspectionArea;
using cli_testing::RunResult;
using cli_testing::runTallen;
using cli_testing::WorkingDirectoryGuard;
using nlohmann::json;

// The first four demo good samples are registered into the model; the evaluation pictures are
// drawn separately at new poses.
constexpr int kRegisteredSamples = 4;
constexpr int kGoodPictures = 10;
constexpr int kPicturesPerDefect = 3;
// A fixed seed makes every pose and defect the same on each run, so thresholds such as the AUROC
// bounds stay stable.
constexpr std::uint64_t kPoseSeed = 16;

// Each name becomes a subfolder below pictures/set/bad, and the JSON test expects these names back
// as the defect types.
const std::pair<const char*, demo::Defect> kDefectTypes[] = {
    {"scratch", demo::Defect::kScratch},
    {"missing", demo::Defect::kMissingFeature},
    {"blob", demo::Defect::kBlob},
};

// A pose within the demo's ±10° and ±40 px, drawn from `rng`.
demo::ProductShot randomShot(cv::RNG& rng, demo::Defect defect) {
  // Angle and shift are uniform over ±10 and ±40, and each shot's own seed is taken from the same
  // rng. The whole set therefore follows from kPoseSeed.
  demo::ProductShot shot;
  shot.angleDegrees = rng.uniform(-10.0, 10.0);
  shot.shift = {rng.uniform(-40.0, 40.0), rng.uniform(-40.0, 40.0)};
  shot.defect = defect;
  shot.seed = rng.next();
  return shot;
}

// One working folder with a model of the first demo samples, and below pictures/set a folder of
// good pictures at new poses and one subfolder per defect type; built once for the suite.
class EvaluateCommand : public ::testing::Test {
 protected:
  // Built once per suite because registering a model and drawing 19 pictures is costly. The guard
  // keeps the process in the work folder only while this runs.
  static void SetUpTestSuite() {
    area_ = new InspectionArea();
    const WorkingDirectoryGuard guard(area_->work());
    const std::vector<demo::NamedShot> samples = demo::goodSamples();
    std::vector<std::string> registration{"--quiet", "register"};
    for (int i = 0; i < kRegisteredSamples; ++i) {
      registration.push_back(area_->writePicture(samples[i].name, samples[i].shot));
    }
    // registration[2] is the first sample's picture, since index 0 and 1 hold "--quiet" and
    // "register". The template is made from it before the samples are registered.
    ASSERT_EQ(runTallen({"--quiet", "template", registration[2]}).status, 0);
    ASSERT_EQ(runTallen(registration).status, 0);

    cv::RNG rng(kPoseSeed);
    // writeImage takes names below the pictures folder, so the matching directories are created
    // under pictures/ first.
    fs::create_directories(area_->path("pictures/set/good"));
    for (int i = 0; i < kGoodPictures; ++i) {
      area_->writeImage("set/good/good_" + std::to_string(i) + ".jpg",
                        demo::drawProductPicture(cli_testing::kPictureSize,
                                                 randomShot(rng, demo::Defect::kNone)));
    }
    // Three defect types with three pictures each give the 9 defective pictures the counts expect.
    for (const auto& [type, defect] : kDefectTypes) {
      fs::create_directories(area_->path("pictures/set/bad/") + type);
      for (int i = 0; i < kPicturesPerDefect; ++i) {
        area_->writeImage(
            std::string("set/bad/") + type + "/" + std::to_string(i) + ".jpg",
            demo::drawProductPicture(cli_testing::kPictureSize, randomShot(rng, defect)));
      }
    }
  }

  static void TearDownTestSuite() {
    // area_ is a raw static pointer created in SetUpTestSuite and shared by every test, so it is
    // freed only here.
    delete area_;
    area_ = nullptr;
  }

  // Each test runs inside the work folder, so "../pictures" in the arguments reaches the shared
  // pictures.
  void SetUp() override { guard_ = std::make_unique<WorkingDirectoryGuard>(area_->work()); }
  void TearDown() override { guard_.reset(); }

  // Extra arguments come after the fixed --good and --bad folders.
  static RunResult evaluate(std::vector<std::string> extra) {
    std::vector<std::string> arguments{"evaluate", "--good", "../pictures/set/good", "--bad",
                                       "../pictures/set/bad"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return runTallen(arguments);
  }

  static InspectionArea* area_;
  std::unique_ptr<WorkingDirectoryGuard> guard_;
};

InspectionArea* EvaluateCommand::area_ = nullptr;

TEST_F(EvaluateCommand, FiguresAgreeWithThePicturesScoresAndNothingIsWritten) {
  // A snapshot before and after shows that evaluate without --report or --apply leaves the area
  // unchanged.
  const auto before = area_->snapshot();
  const RunResult run = evaluate({"--format", "json", "--jobs", "2"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(area_->snapshot(), before);
  // Standard error is no terminal here: no progress line.
  EXPECT_EQ(run.err.find("evaluated"), std::string::npos) << run.err;

  const json document = json::parse(run.out);
  EXPECT_EQ(document["counts"]["good"], kGoodPictures);
  EXPECT_EQ(document["counts"]["defective"], 3 * kPicturesPerDefect);
  EXPECT_EQ(document["falseAlarmRate"], 0.01);
  EXPECT_EQ(document["setting"]["sigma"], 5.0);
  // 10 good plus 9 defective gives 19; none of these new poses is a registered sample, so none is
  // left out.
  ASSERT_EQ(document["pictures"].size(), static_cast<size_t>(kGoodPictures + 9));

  // Starting at -1 lets the first good area, even 0, replace it.
  int highestGood = -1;
  std::vector<int> defectiveAreas;
  for (const json& picture : document["pictures"]) {
    ASSERT_TRUE(picture["located"].get<bool>()) << picture;
    EXPECT_GT(picture["matchScore"].get<double>(), 0.9);
    const int area = picture["largestArea"];
    if (picture["class"] == "good") {
      highestGood = std::max(highestGood, area);
    } else {
      defectiveAreas.push_back(area);
      EXPECT_TRUE(picture.contains("type"));
    }
  }
  const json& area = document["scores"]["largestArea"];
  // A limit equal to the worst good area gives no false alarms. Only defectives strictly above it
  // are caught: with a highest good area of 40, defective areas 35 and 300 give one caught.
  EXPECT_EQ(area["noFalseAlarm"]["limit"].get<double>(), highestGood);
  EXPECT_EQ(area["noFalseAlarm"]["falseAlarms"], 0);
  const int caught = static_cast<int>(std::count_if(defectiveAreas.begin(), defectiveAreas.end(),
                                                    [&](int a) { return a > highestGood; }));
  EXPECT_EQ(area["noFalseAlarm"]["caught"], caught);
  // The drawn defects are hundreds of pixels; a good picture's stray marks a few.
  EXPECT_GE(area["auroc"].get<double>(), 0.95);
  EXPECT_GE(area["noFalseAlarm"]["caughtShare"].get<double>(), 0.8);
  // The suggested limit must leave room of at least half again over the worst good picture.
  EXPECT_GE(area["suggested"]["limit"].get<double>(), highestGood * 1.5);
  EXPECT_GE(document["scores"]["ratio"]["auroc"].get<double>(), 0.95);
  ASSERT_EQ(area["types"].size(), 3u);
  std::vector<std::string> types;
  for (const json& type : area["types"]) {
    types.push_back(type["type"]);
    EXPECT_EQ(type["pictures"], kPicturesPerDefect);
  }
  std::sort(types.begin(), types.end());
  EXPECT_EQ(types, (std::vector<std::string>{"blob", "missing", "scratch"}));
  EXPECT_TRUE(document["notLocated"]["good"].empty());
  // The sweep key only appears with --sweep.
  EXPECT_FALSE(document.contains("sweep"));

  // The table says the same.
  const RunResult text = evaluate({});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("evaluated 10 good and 9 defective pictures"), std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find(std::to_string(highestGood) + " px"), std::string::npos) << text.out;
}

TEST_F(EvaluateCommand, GoodPicturesOnlyGiveASuggestedLimitThatHoldsOnOthers) {
  // Set from half of the good pictures, tried on the other half.
  fs::create_directories(area_->path("pictures/half_a"));
  fs::create_directories(area_->path("pictures/half_b"));
  // Even indices go to half_a and odd ones to half_b, so each half gets five good pictures.
  for (int i = 0; i < kGoodPictures; ++i) {
    const std::string name = "good_" + std::to_string(i) + ".jpg";
    fs::copy_file(area_->path("pictures/set/good/" + name),
                  area_->path(std::string("pictures/half_") + (i % 2 ? "b/" : "a/") + name),
                  fs::copy_options::overwrite_existing);
  }
  const RunResult first =
      runTallen({"evaluate", "--good", "../pictures/half_a", "--format", "json"});
  const RunResult second =
      runTallen({"evaluate", "--good", "../pictures/half_b", "--format", "json"});
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(second.status, 0) << second.err;
  const json suggested = json::parse(first.out)["scores"]["largestArea"]["suggested"];
  // With no defective pictures the suggested limit reports its false alarms on its own half, and
  // caught is null.
  EXPECT_EQ(suggested["falseAlarms"], 0);
  EXPECT_TRUE(suggested["caught"].is_null());
  // The limit taken from half_a must pass every picture of half_b.
  for (const json& picture : json::parse(second.out)["pictures"]) {
    EXPECT_LE(picture["largestArea"].get<double>(), suggested["limit"].get<double>()) << picture;
  }
  const RunResult text = runTallen({"evaluate", "--good", "../pictures/half_a"});
  EXPECT_NE(text.out.find("suggested limit (good pictures only)"), std::string::npos) << text.out;
  // Without defective pictures there is no AUROC to print.
  EXPECT_EQ(text.out.find("AUROC"), std::string::npos) << text.out;
}

TEST_F(EvaluateCommand, RegisteredGoodPicturesAreNamedAndLeftOut) {
  // The record is read first so the altered copy can be written back afterwards.
  const std::string record = area_->work() + "/" + kModelRecordFile;
  const std::string original = *cli_testing::readFile(record);
  fs::create_directories(area_->path("pictures/with_samples"));
  fs::copy_file(area_->path("pictures/good_2.jpg"), area_->path("pictures/with_samples/g2.jpg"),
                fs::copy_options::overwrite_existing);
  fs::copy_file(area_->path("pictures/set/good/good_0.jpg"),
                area_->path("pictures/with_samples/new.jpg"), fs::copy_options::overwrite_existing);
  json withSamples = json::parse(original);
  // The record's digests now name only good_2.jpg, so its copy g2.jpg is recognised by content
  // despite the new name.
  withSamples["sampleSha256"] = {fileSha256(area_->path("pictures/good_2.jpg"))};
  area_->writeFile("work/" + std::string(kModelRecordFile), withSamples.dump(2) + "\n");
  const RunResult run =
      runTallen({"evaluate", "--good", "../pictures/with_samples", "--format", "json"});
  const RunResult text = runTallen({"evaluate", "--good", "../pictures/with_samples"});
  // The record is restored before any ASSERT can end the test, so later tests see the real model.
  area_->writeFile("work/" + std::string(kModelRecordFile), original);
  ASSERT_EQ(run.status, 0) << run.err;
  const json document = json::parse(run.out);
  EXPECT_EQ(document["registered"], json::array({"../pictures/with_samples/g2.jpg"}));
  EXPECT_EQ(document["counts"]["registered"], 1);
  ASSERT_EQ(document["pictures"].size(), 1u);
  EXPECT_EQ(document["pictures"][0]["path"], "../pictures/with_samples/new.jpg");
  // The table names each left-out picture on an indented line under the count.
  EXPECT_NE(text.out.find("1 good pictures are registered into the model and were left out:\n"
                          "    ../pictures/with_samples/g2.jpg"),
            std::string::npos)
      << text.out;
}

TEST_F(EvaluateCommand, PicturesNotLocatedFailAndAreListed) {
  // An all-black picture is one the inspection cannot locate, placed once among the good and once
  // among the defective pictures.
  const cv::Mat empty(cli_testing::kPictureSize, CV_8UC3, cv::Scalar::all(0));
  fs::create_directories(area_->path("pictures/with_empty/good"));
  fs::create_directories(area_->path("pictures/with_empty/bad/empty"));
  fs::copy_file(area_->path("pictures/set/good/good_0.jpg"),
                area_->path("pictures/with_empty/good/part.jpg"),
                fs::copy_options::overwrite_existing);
  area_->writeImage("with_empty/good/empty.png", empty);
  area_->writeImage("with_empty/bad/empty/empty.png", empty);
  const std::vector<std::string> arguments{"evaluate", "--good", "../pictures/with_empty/good",
                                           "--bad", "../pictures/with_empty/bad"};
  std::vector<std::string> asJson = arguments;
  asJson.insert(asJson.end(), {"--format", "json"});
  const RunResult run = runTallen(asJson);
  ASSERT_EQ(run.status, 0) << run.err;
  const json document = json::parse(run.out);
  EXPECT_EQ(document["notLocated"]["good"], json::array({"../pictures/with_empty/good/empty.png"}));
  EXPECT_EQ(document["notLocated"]["defective"],
            json::array({"../pictures/with_empty/bad/empty/empty.png"}));
  const json& area = document["scores"]["largestArea"];
  // The located good picture sets the limit; the empty one fails at it all the same.
  EXPECT_EQ(area["noFalseAlarm"]["falseAlarms"], 1);
  // Only the black defective picture is caught; the located defective copy is not used here, so
  // caught is exactly 1.
  EXPECT_EQ(area["noFalseAlarm"]["caught"], 1);
  EXPECT_EQ(area["auroc"], 0.75);  // the two not located tie, the located pair is separated
  const RunResult text = runTallen(arguments);
  EXPECT_NE(text.out.find("not located, counted as false alarms:\n"
                          "    ../pictures/with_empty/good/empty.png: no object found"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("not located, counted as caught:\n"
                          "    ../pictures/with_empty/bad/empty/empty.png"),
            std::string::npos)
      << text.out;
}

// A sweep ranks every setting, and its best does at least as well as the current one; --apply
// stores the area limit and the best setting, and inspect then gives exactly the verdicts the
// evaluation promised.
std::string readWhole(const std::string& path) {
  // Binary mode keeps the record's bytes exact so writeWhole can put it back unchanged.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeWhole(const std::string& path, const std::string& bytes) {
  // The temporary stream is flushed and closed at the end of this statement.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST_F(EvaluateCommand, SweepRanksTheSettingsAndApplyGivesThePromisedVerdicts) {
  // --apply below rewrites the model record; this copy is written back at the end.
  const std::string record = readWhole(kModelRecordFile);
  const RunResult sweep = evaluate({"--sweep", "--format", "json"});
  ASSERT_EQ(sweep.status, 0) << sweep.err;
  const json document = json::parse(sweep.out);
  // A sweep reports figures for 36 settings.
  ASSERT_EQ(document["sweep"].size(), 36u);
  // A null caughtShare is counted as 0 so settings can still be compared.
  const auto caught = [](const json& figures) {
    const json& share = figures["largestArea"]["noFalseAlarm"]["caughtShare"];
    return share.is_null() ? 0.0 : share.get<double>();
  };
  // sweep[0] is the best-ranked setting and must catch at least as large a share as the current
  // setting.
  EXPECT_GE(caught(document["sweep"][0]), caught(document["scores"]));

  const RunResult applied = evaluate({"--sweep", "--apply", "--format", "json"});
  ASSERT_EQ(applied.status, 0) << applied.err;
  EXPECT_NE(applied.err.find("max-area: "), std::string::npos) << applied.err;
  // The best setting is read from the run that applied it, since that is what was stored.
  const json best = json::parse(applied.out)["sweep"][0];
  const json& limit = best["largestArea"]["noFalseAlarm"];
  // Every picture of the evaluation, judged by the stored settings alone.
  std::vector<std::string> pictures;
  for (const json& picture : document["pictures"]) {
    pictures.push_back(picture["path"].get<std::string>());
  }
  // One job and JSON output give one parseable line per picture.
  std::vector<std::string> arguments = {"--quiet", "inspect", "--format", "json", "--jobs", "1"};
  arguments.insert(arguments.end(), pictures.begin(), pictures.end());
  const RunResult inspected = runTallen(arguments);
  int goodFailed = 0, defectiveFailed = 0;
  for (const std::string& line : cli_testing::splitLines(inspected.out)) {
    const json result = json::parse(line);
    // Defective pictures are known by "/bad/" in their path, matching the folder layout built in
    // SetUpTestSuite.
    const bool defective = result["path"].get<std::string>().find("/bad/") != std::string::npos;
    // Any verdict other than pass counts as a failure for its class.
    if (result["verdict"] != "pass") (defective ? defectiveFailed : goodFailed) += 1;
  }
  // The inspections under the stored limit and setting must match the promised false alarms and
  // catches exactly.
  EXPECT_EQ(goodFailed, limit["falseAlarms"].get<int>()) << inspected.out;
  EXPECT_EQ(defectiveFailed, limit["caught"].get<int>()) << inspected.out;
  writeWhole(kModelRecordFile, record);
}

// With -C the folders are taken from where tallen was started, as inspect takes its pictures.
TEST_F(EvaluateCommand, FoldersUnderDashCAreTakenFromWhereItStarted) {
  // The test moves to the parent folder and passes the work folder with -C, so the picture folders
  // are given relative to the parent.
  const fs::path work = fs::current_path();
  fs::current_path(work.parent_path());
  const RunResult run = runTallen({"-C", work.filename().string(), "evaluate", "--good",
                                   "pictures/set/good", "--bad", "pictures/set/bad"});
  // The old folder is restored before any expectation, so a failure still leaves the process in
  // the work folder.
  fs::current_path(work);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("AUROC"), std::string::npos) << run.out;
}

TEST_F(EvaluateCommand, BadRequestsAreRefusedClearly) {
  const auto before = area_->snapshot();
  // "." from inside the work folder is the working folder itself.
  const RunResult inWorkingFolder = evaluate({"--report", "."});
  EXPECT_EQ(inWorkingFolder.status, 1);
  EXPECT_NE(inWorkingFolder.err.find("would be written into the working folder"), std::string::npos)
      << inWorkingFolder.err;
  const RunResult overlapping =
      runTallen({"evaluate", "--good", "../pictures/set", "--bad", "../pictures/set/bad"});
  EXPECT_EQ(overlapping.status, 1);
  EXPECT_NE(overlapping.err.find("lies below a --good and a --bad folder"), std::string::npos);
  // Neither refusal may write anything.
  EXPECT_EQ(area_->snapshot(), before);
}

// Runs a command, returning its standard output, or nullopt when it fails.
std::optional<std::string> commandOutput(const std::string& command) {
  // The pclose deleter closes the pipe on the early returns.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;)
    text.append(buffer, n);
  // release hands the pipe to this one pclose call, which gives the exit status and avoids a
  // second close.
  const int status = ::pclose(pipe.release());
  // A failing command or one ended by a signal gives nullopt; "command -v" relies on this to tell
  // whether a program exists.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

std::string quoted(const std::string& text) {
  std::string result = "'";
  // Each single quote becomes '\'' (close, escaped quote, reopen), so it's becomes 'it'\''s' for
  // the shell.
  for (char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return result + "'";
}

// Marks each picture of the page as loaded or broken once the page has loaded.
constexpr char kImageCheck[] =
    "<script>window.addEventListener('load', () => {"
    "  const pre = document.createElement('pre'); pre.id = 'image-check';"
    "  pre.textContent = [...document.images].map(i => (i.complete && i.naturalWidth > 0 ?"
    "    'loaded ' : 'broken ') + i.getAttribute('src')).join('\\n');"
    "  document.body.appendChild(pre); });</script>";

TEST_F(EvaluateCommand, ReportPageLoadsEveryPictureFromItsFolder) {
  // --report refuses to run without gnuplot, so the test is skipped rather than failed.
  if (!commandOutput("command -v gnuplot")) GTEST_SKIP() << "gnuplot is not installed";
  const std::string report = area_->path("report");
  const RunResult run = evaluate({"--report", "../report"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("report in ../report/index.html"), std::string::npos) << run.err;
  for (const char* file : {"index.html", "roc.svg", "ratio_distribution.svg",
                           "area_distribution.svg", "overlays/good_1.png"}) {
    EXPECT_TRUE(fs::is_regular_file(report + "/" + file)) << file;
  }
  const std::string page = *cli_testing::readFile(report + "/index.html");
  // Any "http" in the page would mean it needs the network to show.
  EXPECT_EQ(page.find("http"), std::string::npos) << "the page must need no network";
  for (const char* svg : {"roc.svg", "ratio_distribution.svg", "area_distribution.svg"}) {
    const std::string text = *cli_testing::readFile(report + "/" + svg);
    EXPECT_FALSE(std::regex_search(text, std::regex("(href|src)=\"https?:"))) << svg;
  }
  EXPECT_NE(page.find("overlays/good_1.png"), std::string::npos);

  if (!commandOutput("command -v chromium")) GTEST_SKIP() << "chromium is not installed";
  std::string checked = page;
  // The check script goes just before the last </body> so it runs inside the page body.
  checked.insert(checked.rfind("</body>"), kImageCheck);
  area_->writeFile("report/check.html", checked);
  // A profile folder inside the area keeps chromium away from the user's own profile.
  const std::string profile = area_->path("chromium-profile");
  // timeout limits the whole run to 120 seconds. The virtual time budget lets the load event fire
  // before --dump-dom prints the page with the script's pre element.
  const std::optional<std::string> dom = commandOutput(
      "timeout 120 chromium --headless --no-sandbox --disable-gpu --no-first-run "
      "--disable-background-networking --user-data-dir=" +
      quoted(profile) + " --virtual-time-budget=10000 --dump-dom " +
      quoted("file://" + report + "/check.html") + " 2>/dev/null");
  ASSERT_TRUE(dom) << "chromium did not load the page";
  // The lambda runs at once so the match can be kept const.
  const std::smatch found = [&] {
    std::smatch match;
    std::regex_search(*dom, match, std::regex("<pre id=\"image-check\">([^<]*)</pre>"));
    return match;
  }();
  ASSERT_FALSE(found.empty()) << *dom;
  // The list holds one line per picture, "loaded" or "broken" followed by its src.
  const std::string list = found[1];
  EXPECT_EQ(list.find("broken"), std::string::npos) << list;
  // These are the three plots and one overlay, each checked by its path relative to the report
  // folder.
  for (const char* picture : {"loaded roc.svg", "loaded ratio_distribution.svg",
                              "loaded area_distribution.svg", "loaded overlays/good_1.png"}) {
    EXPECT_NE(list.find(picture), std::string::npos) << list;
  }
}

}  // namespace
}  // namespace tallen
