/*
 * Tests processImage in a scratch working directory whose template and model the fixture builds
 * before each test. Each test runs modes on synthetic product pictures and checks what a
 * RecordingViewer caught, the returned ratio or match, the trace output and the working files byte
 * for byte. Setup order matters: the template is cut first, then samples 1, 2 and 3 are folded
 * into the mean and threshold files. Failure cases are parameterised, and each must throw
 * ProcedureError while leaving windows, files and g_matchPoint as they were.
 */
#include "tallen/core/procedure.h"

#include "tallen/core/procedure_error.h"
#include "tallen/core/procedure_workspace.h"
#include "tallen/core/recording_viewer.h"
#include "tallen/core/template_locating.h"
#include "tallen/core/test_support.h"
#include "demo/generator/product_scene.h"
#include "testing/captured_stream.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tallen {
namespace {

namespace fs = std::filesystem;
using kit::testing::CapturedStream;
using testing::fileBytes;
using testing::ScopedWorkingDirectory;

// Window names in the exact order each mode is expected to show into them; the tests compare whole
// lists, so order and count both matter.
const cv::Size kPictureSize(320, 240);
// Derived from the picture size by the demo generator, so the fixture's settings and the generated
// pictures agree.
const cv::Size kTemplateSize = demo::templateSizeFor(kPictureSize);
const std::vector<std::string> kTemplateWindows = {"ソースイメージ", "Template"};
const std::vector<std::string> kRegisterWindows = {"ソースイメージ", "テンプレートマッチング",
                                                   "平均",           "gdlowerImage",
                                                   "gdupperImage",   "gdThresholdImage"};
const std::vector<std::string> kInspectWindows = {"ソースイメージ", "テンプレートマッチング",
                                                  "白黒判定"};

// Builds one synthetic picture from angle, shift, defect and seed; the kept-versus-fresh test
// calls it twice with equal arguments and expects equal results, so equal arguments must give
// equal pictures.
cv::Mat productPicture(cv::Size size, double angle, cv::Point2d shift, demo::Defect defect,
                       unsigned seed) {
  return demo::drawProductPicture(size, {angle, shift, defect, seed});
}

cv::Mat goodPicture(double angle, cv::Point2d shift, unsigned seed) {
  return productPicture(kPictureSize, angle, shift, demo::Defect::kNone, seed);
}

// Snapshot of the raw bytes of the three working files, keyed by name, so a test can tell byte for
// byte whether a call rewrote any of them.
std::map<std::string, std::string> workingFiles() {
  std::map<std::string, std::string> files;
  for (const char* name : {kTemplateFile, kMeanFile, kThresholdFile}) files[name] = fileBytes(name);
  return files;
}

// A working directory holding a template and a model of three good samples.
class InspectionProcedure : public ::testing::Test {
 protected:
  // The mode after the template cut is the sample number: 1 starts the model afresh and 2 and 3
  // add to it, so this order leaves a three-sample model; clearing the viewer afterwards hides the
  // setup windows from the tests.
  void SetUp() override {
    dir_.writeTemplateSize(kTemplateSize.width, kTemplateSize.height);
    run(goodPicture(0, {0, 0}, 1), kTemplateMode);
    run(goodPicture(12, {8, -5}, 2), 1);
    run(goodPicture(-9, {-6, 4}, 3), 2);
    run(goodPicture(4, {3, 7}, 4), 3);
    viewer_.clear();
  }

  // Both console streams are null, so nothing is printed; tests that need the trace pass their own
  // Console.
  ProcedureResult run(const cv::Mat& picture, int mode) {
    return processImage(picture, mode, viewer_, Console{nullptr, nullptr});
  }

  ScopedWorkingDirectory dir_;
  RecordingViewer viewer_;
};

// Inspection must not write any working file, and the defect ratio must separate each defect kind
// from a good picture by both an absolute and a relative margin.
TEST_F(InspectionProcedure, DefectivePicturesScoreClearlyAboveGoodOnes) {
  const auto before = workingFiles();
  const float good = run(goodPicture(7, {-4, -3}, 5), kInspectMode).defectRatio.value();
  EXPECT_EQ(viewer_.names(), kInspectWindows);
  const cv::Mat map = viewer_.latest("白黒判定");
  EXPECT_EQ(map.size(), kTemplateSize);
  EXPECT_EQ(map.type(), CV_8UC1);
  EXPECT_LT(good, 0.01f);

  for (demo::Defect defect :
       {demo::Defect::kScratch, demo::Defect::kMissingFeature, demo::Defect::kBlob}) {
    // Labels any failure inside the loop with the defect's number.
    SCOPED_TRACE(static_cast<int>(defect));
    const cv::Mat picture =
        productPicture(kPictureSize, -6, {5, 2}, defect, 10 + static_cast<unsigned>(defect));
    const float ratio = run(picture, kInspectMode).defectRatio.value();
    EXPECT_GT(ratio, 0.015f);
    EXPECT_GT(ratio, 3 * good);
  }
  EXPECT_EQ(workingFiles(), before);
}

// The clone taken before the calls shows that processImage leaves the input picture untouched; two
// identical calls must give bit-equal ratios and maps.
TEST_F(InspectionProcedure, InspectingTwiceGivesTheSameRatioAndMapAndLeavesTheSourceAlone) {
  const cv::Mat picture = productPicture(kPictureSize, 3, {0, 0}, demo::Defect::kBlob, 21);
  const cv::Mat before = picture.clone();
  const float first = run(picture, kInspectMode).defectRatio.value();
  const cv::Mat firstMap = viewer_.latest("白黒判定");
  const float second = run(picture, kInspectMode).defectRatio.value();
  EXPECT_EQ(first, second);
  EXPECT_EQ(cv::norm(firstMap, viewer_.latest("白黒判定"), cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(picture, before, cv::NORM_INF), 0.0);
}

// Mode 4 folds a fourth sample into the three-sample model, so only the mean and threshold files
// may change.
TEST_F(InspectionProcedure, RegistrationShowsTheModelAndRewritesOnlyTheModelFiles) {
  const auto before = workingFiles();
  run(goodPicture(-3, {2, 2}, 30), 4);
  EXPECT_EQ(viewer_.names(), kRegisterWindows);
  const auto after = workingFiles();
  EXPECT_EQ(after.at(kTemplateFile), before.at(kTemplateFile));
  EXPECT_NE(after.at(kMeanFile), before.at(kMeanFile));
  EXPECT_NE(after.at(kThresholdFile), before.at(kThresholdFile));

  const cv::Mat mean = viewer_.latest("平均");
  const cv::Mat threshold = viewer_.latest("gdThresholdImage");
  cv::Mat lower;
  // cv::subtract saturates integer images at zero, so this rebuilds the lower image the procedure
  // is expected to show for the mean and threshold it showed.
  cv::subtract(mean, threshold, lower);
  EXPECT_EQ(cv::norm(viewer_.latest("gdlowerImage"), lower, cv::NORM_INF), 0.0);
  // What is shown is what was stored, up to the JPEG loss.
  EXPECT_LE(cv::norm(cv::imread(kMeanFile), mean, cv::NORM_L1) / (3.0 * mean.total()), 2.0);
}

// What a sequence of calls gives: every result, every shown picture and the working files after
// each call.
struct CallRecord {
  // Copied as an optional, so a call that gives no ratio must give none in both runs.
  std::optional<float> ratio;
  // Set only when the result carries a match.
  std::optional<cv::Point> point;
  std::vector<std::string> names;
  // Taken from a fresh viewer per call; RecordingViewer stores clones, so later calls cannot alter
  // them.
  std::vector<cv::Mat> images;
  std::map<std::string, std::string> files;
};

// Runs a fixed mix of inspections, a registration, a new template and restarted samples, once per
// call on a new viewer, recording each result and the files after it. The second inspection
// repeats the first after the model changed, so stale decoded files would show up there.
std::vector<CallRecord> runSequence(ProcedureWorkspace* workspace) {
  const std::vector<std::pair<cv::Mat, int>> calls = {
      {productPicture(kPictureSize, 3, {0, 0}, demo::Defect::kBlob, 21), kInspectMode},
      {goodPicture(-3, {2, 2}, 30), 4},  // the model changes under the kept decoded files
      {productPicture(kPictureSize, 3, {0, 0}, demo::Defect::kBlob, 21), kInspectMode},
      {goodPicture(2, {-2, 1}, 31), kTemplateMode},
      {goodPicture(6, {1, 1}, 32), 1},
      {goodPicture(-7, {4, -2}, 33), 2},
      {productPicture(kPictureSize, -5, {2, 3}, demo::Defect::kScratch, 34), kInspectMode},
      {goodPicture(1, {0, 0}, 35), kInspectMode},
  };
  // A null workspace is passed through unchanged; the test compares that against one kept
  // workspace.
  ProcedureOptions options;
  options.workspace = workspace;
  std::vector<CallRecord> records;
  for (const auto& [picture, mode] : calls) {
    RecordingViewer viewer;
    const ProcedureResult result =
        processImage(picture, mode, viewer, Console{nullptr, nullptr}, options);
    CallRecord record{result.defectRatio, std::nullopt, viewer.names(), {}, workingFiles()};
    if (result.match) record.point = result.match->point;
    for (const RecordingViewer::Shown& shown : viewer.shown()) record.images.push_back(shown.image);
    records.push_back(record);
  }
  return records;
}

// The kept run changes the working files, so they are written back from the start snapshot before
// the fresh run; both runs then begin from the same bytes and must agree on every call.
TEST_F(InspectionProcedure, KeptWorkspaceGivesWhatFreshCallsGive) {
  const auto start = workingFiles();
  ProcedureWorkspace workspace;
  const std::vector<CallRecord> kept = runSequence(&workspace);
  // Truncating overwrite, so each file gets exactly its starting bytes back.
  for (const auto& [name, bytes] : start) {
    std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
  }
  const std::vector<CallRecord> fresh = runSequence(nullptr);

  ASSERT_EQ(kept.size(), fresh.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(kept[i].ratio, fresh[i].ratio);
    EXPECT_EQ(kept[i].point, fresh[i].point);
    EXPECT_EQ(kept[i].files, fresh[i].files);
    // ASSERT rather than EXPECT, because the loop below indexes fresh images by the count of kept
    // ones.
    ASSERT_EQ(kept[i].names, fresh[i].names);
    for (std::size_t j = 0; j < kept[i].images.size(); ++j) {
      EXPECT_EQ(cv::norm(kept[i].images[j], fresh[i].images[j], cv::NORM_INF), 0.0)
          << kept[i].names[j];
    }
  }
  // Files are decoded again only after a call replaced them: 3 + 0 + 2 + 0 + 1 + 2 + 2 + 0.
  EXPECT_EQ(workspace.workingFiles().decodeCount(), 10);
  // The files were loaded on the workspace's own thread, not on a fresh thread per call.
  EXPECT_NE(workspace.sideThread.id(), std::thread::id());
}

// Shows only what it asks for, and counts every picture it is given.
class PickyViewer : public ImageViewer {
 public:
  explicit PickyViewer(std::string wanted) : wanted_(std::move(wanted)) {}
  // Records every name it is given, not only wanted ones, so `names` reveals any window
  // processImage showed without asking.
  void show(const std::string& name, const cv::Mat&) override { names.push_back(name); }
  void closeAll() override {}
  // Exact match only; with an empty wanted name none of the window names used here match.
  bool wants(const std::string& name) const override { return name == wanted_; }
  std::vector<std::string> names;

 private:
  std::string wanted_;
};

// A viewer that wants one window must receive only that one; one that wants none must receive
// nothing, in inspection and in registration alike.
TEST_F(InspectionProcedure, ViewerIsGivenOnlyTheWindowsItWants) {
  const cv::Mat picture = goodPicture(7, {-4, -3}, 5);
  PickyViewer mapOnly("白黒判定");
  processImage(picture, kInspectMode, mapOnly, Console{nullptr, nullptr});
  EXPECT_EQ(mapOnly.names, std::vector<std::string>{"白黒判定"});
  PickyViewer nothing("");
  processImage(picture, kInspectMode, nothing, Console{nullptr, nullptr});
  processImage(goodPicture(-3, {2, 2}, 30), 4, nothing, Console{nullptr, nullptr});
  EXPECT_TRUE(nothing.names.empty());
}

TEST_F(InspectionProcedure, FirstSampleStartsTheModelAfreshWithZeroTolerance) {
  // Sample number 1 drops the three stored samples, and a single sample has zero variance, so
  // every threshold byte should be zero before JPEG encoding.
  run(goodPicture(5, {1, 1}, 40), 1);
  const cv::Mat threshold = cv::imread(kThresholdFile, cv::IMREAD_UNCHANGED);
  double maxValue = 0;
  cv::minMaxLoc(threshold.reshape(1), nullptr, &maxValue);
  EXPECT_LE(maxValue, 2.0);  // all zero but for JPEG ringing
}

TEST_F(InspectionProcedure, ModeTableDispatches) {
  const auto before = workingFiles();
  const cv::Mat picture = goodPicture(2, {0, 0}, 50);
  // A marker value: any mode that wrote the match point would change it.
  g_matchPoint = cv::Point(3, 4);
  // Modes below zero do nothing at all: no window, no closeAll and no change to the match point.
  for (int mode : {-2, -1000, INT_MIN}) {
    run(picture, mode);
    EXPECT_TRUE(viewer_.shown().empty());
    EXPECT_EQ(viewer_.closeAllCount(), 0);
  }
  EXPECT_EQ(g_matchPoint, cv::Point(3, 4));

  // Cutting a template shows its two windows but leaves the match point and the model files as
  // they were.
  run(picture, kTemplateMode);
  EXPECT_EQ(viewer_.names(), kTemplateWindows);
  EXPECT_EQ(g_matchPoint, cv::Point(3, 4));
  auto afterTemplate = workingFiles();
  EXPECT_EQ(afterTemplate.at(kMeanFile), before.at(kMeanFile));
  EXPECT_EQ(afterTemplate.at(kThresholdFile), before.at(kThresholdFile));

  viewer_.clear();
  // Exit only closes windows; it shows nothing and writes no file.
  run(picture, kExitMode);
  EXPECT_TRUE(viewer_.shown().empty());
  EXPECT_EQ(viewer_.closeAllCount(), 1);
  EXPECT_EQ(workingFiles(), afterTemplate);

  viewer_.clear();
  run(picture, 1001);  // past the inspection mode, registration goes on
  EXPECT_EQ(viewer_.names(), kRegisterWindows);
  EXPECT_NE(workingFiles().at(kMeanFile), afterTemplate.at(kMeanFile));
}

// Cutting twice from one picture must give bit-equal templates, so the cut depends only on the
// picture.
TEST_F(InspectionProcedure, SamePictureTwiceCutsTheSameTemplate) {
  const cv::Mat picture = goodPicture(-20, {4, -2}, 60);
  run(picture, kTemplateMode);
  const cv::Mat first = viewer_.latest("Template");
  run(picture, kTemplateMode);
  EXPECT_EQ(cv::norm(first, viewer_.latest("Template"), cv::NORM_INF), 0.0);
}

// The second Console stream receives the trace; its first line starts with "0," and the score
// line, found by its label, starts with 0.9.
TEST_F(InspectionProcedure, TraceLinesGoToTheTraceStream) {
  CapturedStream trace;
  processImage(goodPicture(6, {0, 0}, 70), kInspectMode, viewer_, Console{nullptr, trace.file()});
  const std::string text = trace.text();
  EXPECT_EQ(text.rfind("0,", 0), 0u) << text;
  EXPECT_NE(text.find("\n正規化相互相関関数=0.9"), std::string::npos) << text;
}

// Exit must close the windows even when the settings file is gone.
TEST_F(InspectionProcedure, ExitClosesTheWindowsWhateverTheSettingsHold) {
  fs::remove(dir_.root() / "param.csv");
  run(cv::Mat(), kExitMode);
  EXPECT_EQ(viewer_.closeAllCount(), 1);
}

// One failing call: `arrange` alters the working directory, `picture` builds the input when the
// test runs, and `mentions` is a substring the error text must contain.
struct FailureCase {
  const char* name;
  // Lets gtest print a case by its name instead of its raw bytes.
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
  std::function<void(const ScopedWorkingDirectory&)> arrange;
  int mode;
  std::function<cv::Mat()> picture;
  const char* mentions;
};

class InspectionProcedureFailure : public InspectionProcedure,
                                   public ::testing::WithParamInterface<FailureCase> {};

// A failed call must throw ProcedureError, show nothing, leave every working file byte-equal and
// the match point unchanged, and leave no name containing ".tmp" in the directory.
TEST_P(InspectionProcedureFailure, IsReportedAndChangesNothing) {
  const FailureCase& c = GetParam();
  // Arranged before the snapshot, so the damage itself is part of what must stay unchanged.
  c.arrange(dir_);
  const auto before = workingFiles();
  g_matchPoint = cv::Point(11, 12);
  try {
    run(c.picture(), c.mode);
    FAIL() << "no error";
  } catch (const ProcedureError& e) {
    EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
  }
  EXPECT_TRUE(viewer_.shown().empty());
  EXPECT_EQ(workingFiles(), before);
  EXPECT_EQ(g_matchPoint, cv::Point(11, 12));
  for (const auto& entry : fs::directory_iterator(".")) {
    const std::string name = entry.path().filename();
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
  }
}

// Shared by the cases that need no change to the directory and a plain good picture.
auto noChange = [](const ScopedWorkingDirectory&) {};
auto good = [] { return goodPicture(5, {0, 0}, 80); };

// The test names come from each case's name field.
INSTANTIATE_TEST_SUITE_P(
    Cases, InspectionProcedureFailure,
    ::testing::ValuesIn(std::vector<FailureCase>{
        {"settingsMissing",
         [](const ScopedWorkingDirectory& d) { fs::remove(d.root() / "param.csv"); }, 0, good,
         "../param.csv"},
        {"settingsWithoutSize", [](const ScopedWorkingDirectory& d) { d.writeParamFile("w,h\n"); },
         1000, good, "../param.csv"},
        {"settingsZeroWidth", [](const ScopedWorkingDirectory& d) { d.writeTemplateSize(0, 9); }, 2,
         good, "../param.csv"},
        {"noPictureForTemplate", noChange, 0, [] { return cv::Mat(); }, "could not be read"},
        {"noPictureForInspection", noChange, 1000, [] { return cv::Mat(); }, "could not be read"},
        {"noObject", noChange, 0, [] { return cv::Mat(cv::Mat::zeros(kPictureSize, CV_8UC3)); },
         "no object"},
        // Black pictures matched with score 0: they entered the model, or passed an inspection.
        {"noObjectForFirstSample", noChange, 1,
         [] { return cv::Mat(cv::Mat::zeros(kPictureSize, CV_8UC3)); }, "no object"},
        {"noObjectForLaterSample", noChange, 2,
         [] { return cv::Mat(cv::Mat::zeros(kPictureSize, CV_8UC3)); }, "no object"},
        {"noObjectForInspection", noChange, 1000,
         [] { return cv::Mat(cv::Mat::zeros(kPictureSize, CV_8UC3)); }, "no object"},
        // It cut a flat-colour template from repeated border pixels.
        {"pictureSmallerThanTheTemplate", noChange, 0,
         [] {
           // Narrower than the template of 105x165, so both the cut and the inspection must refuse
           // the picture.
           return productPicture(cv::Size(100, 400), 0, {0, 0}, demo::Defect::kNone, 3);
         },
         "template 105x165 is larger than the picture 100x400"},
        {"templateMissing", [](const ScopedWorkingDirectory&) { fs::remove(kTemplateFile); }, 1,
         good, "templImage.jpg: missing"},
        {"meanMissingForRegistration", [](const ScopedWorkingDirectory&) { fs::remove(kMeanFile); },
         2, good, "gdaccnumI.jpg: missing"},
        {"thresholdMissingForInspection",
         [](const ScopedWorkingDirectory&) { fs::remove(kThresholdFile); }, 1000, good,
         "gdThresholdImageI.jpg: missing"},
        {"sizeChangedSinceRegistration",
         [](const ScopedWorkingDirectory& d) { d.writeTemplateSize(100, 165); }, 1000, good,
         "templImage.jpg: wrong size 105x165, expected 100x165"},
        {"templateLargerThanPicture", noChange, 1000,
         [] {
           return productPicture(cv::Size(100, 400), 0, {0, 0}, demo::Defect::kNone, 3);
         },
         "template 105x165 is larger than the picture 100x400"},
        {"modelCannotBeSaved",
         [](const ScopedWorkingDirectory&) {
           // A directory under the file's name makes the save fail, and the old file is already
           // gone.
           fs::remove(kThresholdFile);
           fs::create_directory(kThresholdFile);
         },
         1, good, "gdThresholdImageI.jpg: cannot be replaced"},
        {"templateCannotBeSaved",
         [](const ScopedWorkingDirectory&) {
           // The same trick for the template file.
           fs::remove(kTemplateFile);
           fs::create_directory(kTemplateFile);
         },
         0, good, "templImage.jpg: cannot be replaced"},
    }),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// The working files are decoded while the picture is aligned; a bad one must still be reported
// first, with no trace line of the alignment printed.
struct WorkingFileFailure {
  // A name for gtest's case label.
  const char* name;
  // The working file deleted before the call.
  const char* removed;
  int mode;
  // Size of the generated picture; one case makes it smaller than the template so that the order
  // of the checks shows.
  cv::Size pictureSize;
  const char* mentions;
};

class InspectionProcedureWorkingFile : public InspectionProcedure,
                                       public ::testing::WithParamInterface<WorkingFileFailure> {};

// With the file gone, the call must fail before printing anything to either stream or showing any
// window.
TEST_P(InspectionProcedureWorkingFile, IsReportedBeforeAnyTraceLine) {
  const WorkingFileFailure& c = GetParam();
  fs::remove(c.removed);
  CapturedStream lines;
  CapturedStream trace;
  const cv::Mat picture = productPicture(c.pictureSize, 5, {0, 0}, demo::Defect::kNone, 80);
  try {
    processImage(picture, c.mode, viewer_, Console{lines.file(), trace.file()});
    FAIL() << "no error";
  } catch (const ProcedureError& e) {
    EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
  }
  EXPECT_EQ(trace.text(), "");
  EXPECT_EQ(lines.text(), "");
  EXPECT_TRUE(viewer_.shown().empty());
}

// In the last case the picture is also too small, and the missing template must be reported
// instead of the size error.
INSTANTIATE_TEST_SUITE_P(
    Cases, InspectionProcedureWorkingFile,
    ::testing::ValuesIn(std::vector<WorkingFileFailure>{
        {"templateForInspection", kTemplateFile, kInspectMode, kPictureSize, "templImage.jpg"},
        {"meanForInspection", kMeanFile, kInspectMode, kPictureSize, "gdaccnumI.jpg"},
        {"thresholdForRegistration", kThresholdFile, 2, kPictureSize, "gdThresholdImageI.jpg"},
        {"templateBeforeTheSizeCheck", kTemplateFile, kInspectMode, cv::Size(100, 400),
         "templImage.jpg: missing"},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// The trace starts with the alignment's "0," line, and the score line is last: the first newline
// after the score label is the final character of the text.
TEST_F(InspectionProcedure, TraceLinesOfTheAlignmentComeBeforeTheMatchScore) {
  CapturedStream trace;
  processImage(goodPicture(7, {-4, -3}, 5), kInspectMode, viewer_, Console{nullptr, trace.file()});
  const std::string text = trace.text();
  const std::size_t score = text.find("正規化相互相関関数=");
  ASSERT_NE(score, std::string::npos) << text;
  EXPECT_EQ(text.rfind("0,", 0), 0u) << text;
  EXPECT_EQ(text.find('\n', score), text.size() - 1) << text;
}

}  // namespace
}  // namespace tallen
