// tallen configure: the settings kept with the model, what it refuses, and what inspect then does.
#include "tallen/cli/command_line.h"

#include "tallen/cli/cli_test_support.h"
#include "tallen/core/model_record.h"
#include "tallen/core/part_masks.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include <filesystem>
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

// The path tallen is given for a demo picture the fixture writes, relative to the working
// directory the guard switches to.
std::string picture(const std::string& name) { return "../pictures/" + name + ".jpg"; }

// Each test gets a fresh area holding five demo shots and runs inside its work folder. guard_ is
// declared after area_, so it is built from area_.work() and is undone before area_ is destroyed.
class ModelConfiguration : public ::testing::Test {
 protected:
  ModelConfiguration() : guard_(area_.work()) {
    for (const char* name : {"good_1", "good_2", "good_3", "check_good_1", "check_blob"}) {
      area_.writePicture(name, cli_testing::demoShot(name));
    }
  }
  // A failing ASSERT here only returns from the helper; the calling test goes on with a recorded
  // failure.
  void cutTemplate() {
    ASSERT_EQ(runTallen({"--quiet", "template", picture("good_1")}).status, kExitSuccess);
  }
  void registerSamples() {
    const RunResult run = runTallen(
        {"--quiet", "register", picture("good_1"), picture("good_2"), picture("good_3")});
    ASSERT_EQ(run.status, kExitSuccess) << run.err;
  }
  // Parses the one JSON line of status; output that is not JSON makes parse throw, which fails the
  // test.
  nlohmann::json status() {
    return nlohmann::json::parse(runTallen({"status", "--format", "json"}).out);
  }

  InspectionArea area_;
  WorkingDirectoryGuard guard_;
};

// Settings given before the template belong to the model that follows, and status shows them.
TEST_F(ModelConfiguration, SettingsGivenBeforeTheTemplateStayWithTheModel) {
  // Run before any template exists, so the record is created at the template size with no files.
  const RunResult configured =
      runTallen({"configure", "--preset", "line", "--max-area", "12", "--min-score", "0.85"});
  ASSERT_EQ(configured.status, kExitSuccess) << configured.err;
  EXPECT_NE(configured.out.find("preset: line\n"), std::string::npos) << configured.out;
  EXPECT_NE(configured.out.find("max-area: 12\n"), std::string::npos) << configured.out;
  cutTemplate();
  registerSamples();
  const nlohmann::json settings = status()["settings"];
  EXPECT_EQ(settings["preset"], "line");
  EXPECT_EQ(settings["gain"], true);
  EXPECT_EQ(settings["maxArea"], 12);
  EXPECT_EQ(settings["minScore"], 0.85);
  // sigma was never given; the text form shows the value the model holds.
  EXPECT_NE(runTallen({"status"}).out.find("sigma: 4\n"), std::string::npos);

  // The stored rule judges without any flag; a flag overrides it for one run only.
  const RunResult judged = runTallen({"--quiet", "inspect", "--format", "json",
                                      picture("check_good_1"), picture("check_blob")});
  // One JSON line per picture, in argument order.
  const std::vector<std::string> lines = splitLines(judged.out);
  ASSERT_EQ(lines.size(), 2u) << judged.err;
  EXPECT_EQ(nlohmann::json::parse(lines[0])["verdict"], "pass");
  EXPECT_EQ(nlohmann::json::parse(lines[1])["verdict"], "fail");
  // A single failing picture sets the exit status of the whole run.
  EXPECT_EQ(judged.status, kExitCheckFailed);
  // A flag only for this run lets the blob pass, and the stored maxArea is still 12 afterwards.
  const RunResult lenient = runTallen(
      {"--quiet", "inspect", "--max-area", "100000", picture("check_blob")});
  EXPECT_EQ(lenient.status, kExitSuccess) << lenient.out;
  EXPECT_EQ(status()["settings"]["maxArea"], 12);
}

// The gain changes what the model stores: not on a model with samples, and nothing is written.
TEST_F(ModelConfiguration, RefusesAGainChangeOnAModelWithSamples) {
  cutTemplate();
  registerSamples();
  // Comparing snapshots shows that the refusal touched no file, not even the record time.
  const auto before = area_.snapshot();
  const RunResult refused = runTallen({"configure", "--gain", "on"});
  EXPECT_EQ(refused.status, kExitError);
  EXPECT_NE(refused.err.find("--gain changes what the model stores"), std::string::npos)
      << refused.err;
  // The three samples come from registerSamples.
  EXPECT_NE(refused.err.find("holds 3 samples"), std::string::npos) << refused.err;
  EXPECT_EQ(area_.snapshot(), before);
  // Other settings of the same model may change.
  EXPECT_EQ(runTallen({"configure", "--widen", "1"}).status, kExitSuccess);
}

// A care mask is kept as care.png under the record's digest; marks where it is black count
// nowhere, and "none" removes it.
TEST_F(ModelConfiguration, CareMaskIgnoresWhatItBlacksOut) {
  cutTemplate();
  registerSamples();
  // An all-black mask at the template size, which blacks out every mark.
  const cv::Size size = demo::templateSizeFor(cli_testing::kPictureSize);
  area_.writeImage("ignore_all.png", cv::Mat(size, CV_8UC1, cv::Scalar(0)));
  // One column wider than the template, so it must be refused.
  area_.writeImage("wrong_size.png", cv::Mat(size.height, size.width + 1, CV_8UC1,
                                             cv::Scalar(255)));
  const RunResult wrong = runTallen({"configure", "--care", "../pictures/wrong_size.png"});
  EXPECT_EQ(wrong.status, kExitError);
  EXPECT_NE(wrong.err.find("the care mask is"), std::string::npos) << wrong.err;
  // A refused mask leaves no care file behind.
  EXPECT_FALSE(fs::exists(kCareFile));

  ASSERT_EQ(runTallen({"configure", "--care", "../pictures/ignore_all.png"}).status,
            kExitSuccess);
  EXPECT_TRUE(fs::exists(kCareFile));
  // The saved care.png matches the digest the record now lists.
  EXPECT_EQ(status()["matches"], true);
  const RunResult ignored = runTallen({"--quiet", "inspect", picture("check_blob")});
  // With every mark blacked out, the score printed first is zero.
  EXPECT_EQ(ignored.out.substr(0, 6), "0.0000") << ignored.out;

  ASSERT_EQ(runTallen({"configure", "--care", "none"}).status, kExitSuccess);
  // "none" deletes the file, and the blob counts again below.
  EXPECT_FALSE(fs::exists(kCareFile));
  const RunResult counted = runTallen({"--quiet", "inspect", picture("check_blob")});
  EXPECT_NE(counted.out.substr(0, 6), "0.0000") << counted.out;
}

// label becomes the test name; message is a fragment that stderr must contain.
struct BadSetting {
  const char* label;
  std::vector<std::string> arguments;
  const char* message;
};

class ModelConfigurationUsage : public ::testing::TestWithParam<BadSetting> {};

TEST_P(ModelConfigurationUsage, IsRefusedWithItsReason) {
  const RunResult run = runTallen(GetParam().arguments);
  // Each of these is a usage error, with a different status from the kExitError of the gain
  // refusal.
  EXPECT_EQ(run.status, kExitUsage);
  EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
}

// The cases cover range and spelling checks of configure, the gain option given to inspect, where
// it is unknown, and an image given to configure.
INSTANTIATE_TEST_SUITE_P(
    ModelConfiguration, ModelConfigurationUsage,
    ::testing::ValuesIn(std::vector<BadSetting>{
        {"unknown_preset", {"configure", "--preset", "fast"}, "--preset is classic or line"},
        {"sigma_zero", {"configure", "--sigma", "0"}, "--sigma needs"},
        {"widen_too_far", {"configure", "--widen", "11"}, "--widen needs"},
        {"gain_maybe", {"configure", "--gain", "maybe"}, "--gain is on or off"},
        {"area_negative", {"configure", "--max-area", "-1"}, "--max-area needs"},
        {"gain_on_inspect", {"inspect", "--gain", "on", "a.jpg"}, "unknown option '--gain'"},
        {"image_given", {"configure", "a.jpg"}, "configure takes no image"},
    }),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace tallen
