#include "tallen/core/model_state.h"

#include "tallen/core/procedure.h"
#include "tallen/core/recording_viewer.h"
#include "tallen/core/test_support.h"
#include "demo/generator/product_scene.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace tallen {
namespace {

namespace fs = std::filesystem;
using testing::ScopedWorkingDirectory;

const cv::Size kPictureSize(320, 240);
const cv::Size kTemplateSize = demo::templateSizeFor(kPictureSize);

// Presses the dialog's buttons in a fresh working folder, then breaks something in it.
struct StateCase {
  const char* label;
  std::function<void(const std::function<void(int)>& press)> prepare;
  const char* reasonPart;  // null: usable
};

void PrintTo(const StateCase& c, std::ostream* os) { *os << c.label; }

class ModelStateUsable : public ::testing::TestWithParam<StateCase> {
 protected:
  void SetUp() override { dir_.writeTemplateSize(kTemplateSize.width, kTemplateSize.height); }

  static void press(int mode) {
    RecordingViewer viewer;
    const auto seed = static_cast<unsigned>(mode + 1);
    processImage(demo::drawProductPicture(kPictureSize,
                                          {seed * 3.0, {2.0, -1.0}, demo::Defect::kNone, seed}),
                 mode, viewer, Console{nullptr, nullptr});
  }

  ScopedWorkingDirectory dir_;
};

// A template without samples used to count as a sound model ("matches" for the absent mean):
// a line then judged with nothing, or with the mean of the template before.
TEST_P(ModelStateUsable, OnlyASampledModelThatMatchesItsRecord) {
  GetParam().prepare(press);
  const std::optional<std::string> reason = unusableReason(readModelState());
  if (GetParam().reasonPart == nullptr) {
    EXPECT_FALSE(reason.has_value()) << *reason;
    return;
  }
  ASSERT_TRUE(reason.has_value());
  EXPECT_NE(reason->find(GetParam().reasonPart), std::string::npos) << *reason;
}

const StateCase kStates[] = {
    {"nothing", [](const auto&) {}, "no model"},
    {"sampled", [](const auto& press) { press(kTemplateMode), press(1), press(2); }, nullptr},
    {"bare_template", [](const auto& press) { press(kTemplateMode); }, "has no samples yet"},
    {"template_cut_again",
     [](const auto& press) { press(kTemplateMode), press(1), press(kTemplateMode); },
     "built with another template"},
    {"mean_missing",
     [](const auto& press) {
       press(kTemplateMode), press(1);
       fs::remove(kMeanFile);
     },
     "gdaccnumI.jpg missing"},
    {"threshold_changed",
     [](const auto& press) {
       press(kTemplateMode), press(1);
       std::ofstream(kThresholdFile, std::ios::app | std::ios::binary) << "x";
     },
     "gdThresholdImageI.jpg differs"},
    {"no_record",
     [](const auto& press) {
       press(kTemplateMode), press(1);
       fs::remove(kModelRecordFile);
     },
     "have no record"},
};

INSTANTIATE_TEST_SUITE_P(ModelState, ModelStateUsable, ::testing::ValuesIn(kStates),
                         [](const auto& info) { return std::string(info.param.label); });

// The previous generation holds the mean, the tolerance and their record, byte for byte; the
// template stays where it is for register --new, and the care mask stays with the settings.
TEST(ModelState, PreviousGenerationKeepsTheSampledModelAndItsRecord) {
  const ScopedWorkingDirectory dir;
  for (const WorkingFileEntry& file : kWorkingFileTable) {
    std::ofstream(file.name, std::ios::binary) << "bytes of " << file.name;
  }
  const std::vector<WorkingFile> kept = previousGeneration();
  ASSERT_EQ(kept.size(), 3u);
  const std::pair<const char*, const char*> expected[] = {
      {"gdaccnumI.prev.jpg", kMeanFile},
      {"gdThresholdImageI.prev.jpg", kThresholdFile},
      {"tallen-model.prev.json", kModelRecordFile}};
  for (size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(kept[i].path, expected[i].first);
    const std::string bytes = std::string("bytes of ") + expected[i].second;
    EXPECT_EQ(std::string(kept[i].bytes.begin(), kept[i].bytes.end()), bytes);
  }

  // A file that is not there is not kept.
  fs::remove(kThresholdFile);
  const std::vector<WorkingFile> partial = previousGeneration();
  ASSERT_EQ(partial.size(), 2u);
  EXPECT_EQ(partial[1].path, "tallen-model.prev.json");
}

}  // namespace
}  // namespace tallen
