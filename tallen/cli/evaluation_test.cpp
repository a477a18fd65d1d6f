// The parts of an evaluation below the command: finding the pictures, the largest region, scoring
// with a scorer that sweeps, ranking the settings, and the options.
#include "tallen/cli/evaluation.h"

#include "tallen/cli/command_line_options.h"
#include "tallen/cli/evaluation_output.h"
#include "tallen/cli/evaluation_pictures.h"
#include "tallen/cli/model_evaluation_scorer.h"
#include "tallen/core/defect_regions.h"
#include "tallen/core/model_record.h"
#include "tallen/core/procedure_error.h"
#include "testing/scratch_folder.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace tallen {
namespace {

namespace fs = std::filesystem;

// A scratch folder where the tests lay out pictures.
class PictureFolder {
 public:
  // Writes a small picture (or any bytes for other names) at root/relative; its path.
  std::string write(const std::string& relative, int shade = 0) const {
    // The parent folders are made first, so that nested names such as "good/deeper/a.jpg" can be
    // written in one call.
    const fs::path path = folder_.file(relative);
    fs::create_directories(path.parent_path());
    // A uniform 8×8 picture; the shade makes the files' contents differ, so each picture gets its
    // own digest.
    const cv::Mat picture(8, 8, CV_8UC3, cv::Scalar::all(shade));
    // Whether OpenCV can write a name depends on its extension; names like "notes.txt" get plain
    // bytes instead, so the collector can be shown passing over files that are not pictures.
    if (cv::haveImageWriter(path.string())) {
      cv::imwrite(path.string(), picture);
    } else {
      std::ofstream(path) << "not a picture";
    }
    return path.string();
  }
  std::string path(const std::string& relative) const { return folder_.file(relative); }

 private:
  kit::testing::ScratchFolder folder_;
};

// Folds each picture into "path good" or "path bad:type", so that one vector comparison checks the
// order, the side and the defect type together.
std::vector<std::string> pathsOf(const std::vector<EvaluationPicture>& pictures) {
  std::vector<std::string> paths;
  for (const EvaluationPicture& p : pictures) {
    paths.push_back(p.path + (p.defective ? " bad:" + p.type : " good"));
  }
  return paths;
}

// Expected: hidden folders and names starting with '.' are skipped, as are non-pictures and
// "_mask" pictures in any case. A picture directly in a --bad folder takes that folder's name as
// its type ("bad"), and a deeper one takes its first subfolder ("spot" for bad/spot/x/p.bmp). Good
// pictures come first, then bad ones, each side in path order.
TEST(EvaluationPictures, WalksFoldersRecursivelyAndTakesTypesFromBadSubfolders) {
  const PictureFolder folder;
  folder.write("good/b.png");
  folder.write("good/deeper/a.jpg");
  folder.write("good/notes.txt");
  folder.write("good/.hidden/c.png");
  folder.write("good/.d.png");
  folder.write("bad/scratch/s1.png");
  folder.write("bad/scratch/s1_mask.png");
  folder.write("bad/scratch/S2_MASK.PNG");
  folder.write("bad/spot/x/p.bmp");
  folder.write("bad/loose.png");
  const std::vector<EvaluationPicture> pictures =
      collectEvaluationPictures({folder.path("good")}, {folder.path("bad")});
  EXPECT_EQ(pathsOf(pictures), (std::vector<std::string>{
                                   folder.path("good/b.png") + " good",
                                   folder.path("good/deeper/a.jpg") + " good",
                                   folder.path("bad/loose.png") + " bad:bad",
                                   folder.path("bad/scratch/s1.png") + " bad:scratch",
                                   folder.path("bad/spot/x/p.bmp") + " bad:spot",
                               }));
}

// "good/a/1.png" is reached both through "good" and through "good/a"; it is counted once, so two
// pictures remain.
TEST(EvaluationPictures, TakesAPictureReachedTwiceFromOneSideOnce) {
  const PictureFolder folder;
  folder.write("good/a/1.png");
  folder.write("good/2.png");
  const std::vector<EvaluationPicture> pictures =
      collectEvaluationPictures({folder.path("good"), folder.path("good/a")}, {});
  EXPECT_EQ(pictures.size(), 2u);
}

// One failing call: a name for gtest's output, the --good and --bad folders relative to the
// scratch folder, and a piece the error message must contain.
struct FolderErrorCase {
  std::string name;
  std::vector<std::string> good;
  std::vector<std::string> bad;
  std::string message;
  friend void PrintTo(const FolderErrorCase& c, std::ostream* os) { *os << c.name; }
};

class EvaluationFolderErrors : public ::testing::TestWithParam<FolderErrorCase> {};

TEST_P(EvaluationFolderErrors, NameTheFolderOrPicture) {
  const FolderErrorCase& c = GetParam();
  const PictureFolder folder;
  // The same layout serves every case: "set" holds both a good and a bad side, "empty" holds no
  // picture, and "file.png" is a file, not a folder.
  folder.write("set/good/g.png");
  folder.write("set/bad/kind/b.png");
  folder.write("empty/readme.txt");
  folder.write("file.png");
  std::vector<std::string> good, bad;
  for (const std::string& name : c.good) good.push_back(folder.path(name));
  for (const std::string& name : c.bad) bad.push_back(folder.path(name));
  try {
    collectEvaluationPictures(good, bad);
    // Reached only when collecting did not throw.
    FAIL() << "no error";
  } catch (const ProcedureError& error) {
    EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
  }
}

// In "good_holds_bad", "set/bad" is given as --bad while also lying below the --good folder "set",
// which must be refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, EvaluationFolderErrors,
    ::testing::ValuesIn(std::vector<FolderErrorCase>{
        {"missing", {"nowhere"}, {}, "nowhere: no such folder"},
        {"a_file", {"file.png"}, {}, "file.png: not a folder"},
        {"no_pictures", {"empty"}, {}, "no pictures in "},
        {"good_holds_bad", {"set"}, {"set/bad"}, "lies below a --good and a --bad folder"},
    }));

// A missing record gives no digests; a record without "sampleSha256" also gives none. A wrong type
// in the list, or text that is not JSON, throws.
TEST(RegisteredSampleDigests, ReadsTheRecordsListOrNothing) {
  const PictureFolder folder;
  const std::string record = folder.path("record.json");
  EXPECT_TRUE(registeredSampleDigests(record).empty());  // no record
  // Expected in lower case although written in upper case below, so the digests come back
  // lower-cased.
  const std::string digest(64, 'a');
  // Each temporary stream truncates the record, so every write replaces the previous content.
  std::ofstream(record) << R"({"format": 1, "sampleSha256": [")" << std::string(64, 'A') << "\"]}";
  EXPECT_EQ(registeredSampleDigests(record), (std::set<std::string>{digest}));
  std::ofstream(record) << R"({"format": 1})";
  EXPECT_TRUE(registeredSampleDigests(record).empty());  // an older record
  for (const char* bad : {R"({"sampleSha256": "abc"})", R"({"sampleSha256": ["abc"]})",
                          R"({"sampleSha256": [1]})", "not json"}) {
    std::ofstream(record) << bad;
    EXPECT_THROW(registeredSampleDigests(record), ProcedureError) << bad;
  }
}

// Traced: empty gives 0; the 3×2 rectangle gives 6; the diagonal pair at (10,10) and (11,11)
// touches only by a corner, yet it is one region of 2 under 8-connectivity.
TEST(LargestRegionArea, CountsEightConnectedRegions) {
  cv::Mat mask = cv::Mat::zeros(20, 20, CV_8UC1);
  EXPECT_EQ(largestRegionArea(mask), 0);
  cv::rectangle(mask, cv::Rect(1, 1, 3, 2), cv::Scalar(255), cv::FILLED);  // 6 px
  mask.at<uchar>(10, 10) = 255;                                            // a diagonal pair:
  mask.at<uchar>(11, 11) = 255;                                            // one region of 2
  EXPECT_EQ(largestRegionArea(mask), 6);
  // The diagonal chain grows into the largest region.
  for (int i = 12; i < 17; ++i) mask.at<uchar>(i, i) = 255;
  // Adding (12,12) through (16,16) extends the pair to a chain of 7 diagonal pixels, now larger
  // than the rectangle's 6.
  EXPECT_EQ(largestRegionArea(mask), 7);
}

// Scores from a table by picture name, and the best separation under one setting only.
class TableScorer : public EvaluationScorer {
 public:
  // The one setting under which both defective pictures stand out: sigma 4, widen 1, median on,
  // outline on.
  static constexpr SweepSetting kBest{4.0, 1, true, true};

  // Siblings get the same pointer, so the calls made on every thread add up in one counter.
  explicit TableScorer(int* calls) : calls_(calls) {}

  std::vector<PictureScores> score(const std::string& path, const cv::Mat& /*picture*/,
                                   const std::vector<SweepSetting>& settings,
                                   bool /*keepOverlay*/) override {
    ++*calls_;
    // The file name without its extension picks the row: "d1" and "d2" are the defective pictures,
    // and any other name scores as a good one.
    const std::string name = fs::path(path).stem().string();
    std::vector<PictureScores> scores;
    for (const SweepSetting& setting : settings) {
      PictureScores s;
      s.matchScore = 0.99;
      // Good pictures have area 5 under every setting, so a threshold with no false alarm must lie
      // above 5.
      s.largestArea = 5;  // every good picture
      if (name == "d1") s.largestArea = 10;
      // d2 exceeds 5 only under kBest, while d1 exceeds it under kBest and the classic setting. So
      // kBest catches 2 of 2, classic 1 of 2, and the other 34 settings none.
      if (name == "d2") s.largestArea = setting == kBest ? 10 : 3;
      if (name == "d1" && !(setting == kBest) && !(setting == classicSetting())) {
        s.largestArea = 3;
      }
      // The ratio follows the area, so both figures order the pictures alike.
      s.ratio = s.largestArea / 1000.0;
      scores.push_back(s);
    }
    return scores;
  }
  bool sweeps() const override { return true; }
  SweepSetting currentSetting() const override { return classicSetting(); }
  std::unique_ptr<EvaluationScorer> sibling() const override {
    return std::make_unique<TableScorer>(calls_);
  }

 private:
  int* calls_;
};

// Five pictures with one already registered leave four to score. Each is scored once with all 36
// settings, so four calls and progress 1, 2, 3, 4 out of 4 are expected.
TEST(Evaluation, SweepScoresEachPictureOnceAndRanksTheSettings) {
  const PictureFolder folder;
  const std::vector<EvaluationPicture> pictures = {
      {folder.write("good/g1.png", 10), false, ""},
      {folder.write("good/g2.png", 20), false, ""},
      {folder.write("good/registered.png", 30), false, ""},
      {folder.write("bad/d1.png", 40), true, "kind"},
      {folder.write("bad/d2.png", 50), true, "kind"},
  };
  int calls = 0;
  TableScorer scorer(&calls);
  EvaluationRequest request;
  request.sweep = true;
  request.jobs = 2;
  std::vector<std::size_t> progress;
  // The registered digests hold the third picture's, so that picture is left out of scoring and
  // listed under "registered".
  const Evaluation evaluation = runEvaluation(pictures, {fileSha256(pictures[2].path)}, scorer,
                                              request, [&](std::size_t done, std::size_t total) {
                                                EXPECT_EQ(total, 4u);
                                                progress.push_back(done);
                                              });
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(progress, (std::vector<std::size_t>{1, 2, 3, 4}));
  EXPECT_EQ(evaluation.registered, std::vector<std::string>{pictures[2].path});
  ASSERT_EQ(evaluation.settings.size(), 36u);
  // The settings start with the classic one, which is the scorer's current setting; index 0 in the
  // ranking therefore means classic.
  EXPECT_EQ(evaluation.settings.front(), classicSetting());
  ASSERT_EQ(evaluation.ranking.size(), 36u);
  EXPECT_EQ(evaluation.settings[evaluation.ranking[0]], TableScorer::kBest);
  // Classic ranks second, above the 34 settings that catch nothing.
  EXPECT_EQ(evaluation.ranking[1], 0u);  // classic catches half; the rest none
  EXPECT_EQ(*evaluation.figures[evaluation.ranking[0]].area.noFalseAlarm.caughtShare(), 1.0);
  EXPECT_EQ(*evaluation.figures[0].area.noFalseAlarm.caughtShare(), 0.5);

  // The JSON "sweep" list is in rank order: its first entry has rank 1 and kBest's values.
  const nlohmann::json document = evaluationJson(evaluation);
  ASSERT_EQ(document["sweep"].size(), 36u);
  EXPECT_EQ(document["sweep"][0]["rank"], 1);
  EXPECT_EQ(document["sweep"][0]["setting"]["sigma"], 4.0);
  EXPECT_EQ(document["sweep"][0]["setting"]["outline"], true);
  EXPECT_EQ(document["sweep"][0]["largestArea"]["noFalseAlarm"]["caughtShare"], 1.0);
  EXPECT_EQ(document["counts"]["registered"], 1);
  // Only the four scored pictures are listed; the registered one is not.
  EXPECT_EQ(document["pictures"].size(), 4u);
  EXPECT_NE(evaluationText(evaluation).find("1. sigma 4, widen 1, median on, outline on: 100.0 %"),
            std::string::npos)
      << evaluationText(evaluation);
}

// All three settings catch 2 of 4; the higher AUROC puts index 2 first, and the full tie between 0
// and 1 keeps index 0, the current setting, ahead.
TEST(Evaluation, RankingKeepsTheCurrentSettingFirstOnATie) {
  std::vector<SettingFigures> figures(3);
  for (SettingFigures& f : figures) {
    f.area.noFalseAlarm.limit = 1.0;
    f.area.noFalseAlarm.defective = 4;
    f.area.noFalseAlarm.caught = 2;
    f.area.auroc = 0.8;
  }
  figures[2].area.auroc = 0.9;
  EXPECT_EQ(rankSettings(figures), (std::vector<std::size_t>{2, 0, 1}));
}

// An empty error means the arguments must parse; otherwise the UsageError message must contain it.
struct OptionsCase {
  std::vector<std::string> arguments;
  std::string error;  // empty: parses
  friend void PrintTo(const OptionsCase& c, std::ostream* os) {
    for (const std::string& a : c.arguments) *os << a << ' ';
  }
};

class EvaluateOptionParsing : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(EvaluateOptionParsing, AcceptsOrSaysWhatIsWrong) {
  const OptionsCase& c = GetParam();
  if (c.error.empty()) {
    EXPECT_NO_THROW(parseCommandLine(c.arguments));
    return;
  }
  try {
    parseCommandLine(c.arguments);
    FAIL() << "parsed";
  } catch (const UsageError& error) {
    EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << error.what();
  }
}

// Covered here: --good may repeat in both "--good g" and "--good=h" forms, while --false-alarms
// may be given only once as a plain decimal from 0 to 1, so "1e-2" fails although it lies within
// range. A bare positional argument, an empty folder, a --jobs of 0, a value-taking option at the
// end, and --sweep outside evaluate are all refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, EvaluateOptionParsing,
    ::testing::ValuesIn(std::vector<OptionsCase>{
        {{"evaluate", "--good", "g", "--good=h", "--bad", "b", "--false-alarms", "0.05", "--sweep",
          "--apply", "--format", "json", "--report", "r", "--jobs", "2"},
         ""},
        {{"evaluate"}, "needs a folder of good pictures (--good DIR)"},
        {{"evaluate", "--bad", "b"}, "(--good DIR)"},
        {{"evaluate", "--good", "g", "picture.jpg"}, "takes folders"},
        {{"evaluate", "--good", ""}, "--good needs a folder"},
        {{"evaluate", "--good", "g", "--false-alarms", "2"}, "from 0 to 1"},
        {{"evaluate", "--good", "g", "--false-alarms", "1e-2"}, "from 0 to 1"},
        {{"evaluate", "--good", "g", "--false-alarms", "0.1", "--false-alarms=0.2"}, "twice"},
        {{"evaluate", "--good", "g", "--format", "csv"}, "--format of evaluate is text or json"},
        {{"evaluate", "--good", "g", "--jobs", "0"}, "--jobs needs"},
        {{"evaluate", "--good", "g", "--max-ratio", "0.1"}, "unknown option '--max-ratio'"},
        {{"evaluate", "--good", "g", "--report"}, "--report needs a value"},
        {{"inspect", "--sweep", "x.jpg"}, "unknown option '--sweep' for inspect"},
    }));

// Repeated --good folders keep their order even with --bad between them. Without other options the
// format is text, and sweep and apply are off.
TEST(EvaluateOptionParsing, KeepsTheFoldersAndChoices) {
  const CommandLineOptions options = parseCommandLine(
      {"evaluate", "--good", "g1", "--bad", "b", "--good", "g2", "--false-alarms=0.05"});
  EXPECT_EQ(options.command, CommandLineOptions::Command::kEvaluate);
  EXPECT_EQ(options.evaluate.goodFolders, (std::vector<std::string>{"g1", "g2"}));
  EXPECT_EQ(options.evaluate.badFolders, std::vector<std::string>{"b"});
  EXPECT_EQ(options.evaluate.falseAlarmRate, 0.05);
  EXPECT_EQ(options.format, OutputFormat::kText);
  EXPECT_FALSE(options.evaluate.sweep);
  EXPECT_FALSE(options.evaluate.apply);
}

}  // namespace
}  // namespace tallen
