/*
 * Tests runWatch on a real folder that holds a.jpg, b.jpg and c.jpg. For each name, the inspect
 * callback chooses to throw, raise a signal, return false or carry on. The fixture records the
 * names handed over, the progress lines and what reached err. Each run has a DelayedSignal that
 * sends SIGTERM after kPatience, so a watch that nothing else stops still ends.
 */
#include "tallen/cli/watch_loop.h"

#include "tallen/cli/cli_test_support.h"
#include "tallen/cli/watch_test_support.h"
#include "tallen/core/procedure_error.h"
#include "testing/captured_stream.h"

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace tallen {
namespace {

namespace fs = std::filesystem;
using cli_testing::InspectionArea;
using kit::testing::CapturedStream;
using namespace watch_testing;

class WatchLoop : public ::testing::Test {
 protected:
  WatchLoop() {
    options_.directory = area_.path("incoming");
    fs::create_directory(options_.directory);
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
      // Sixteen arbitrary bytes, not a decodable picture; the callbacks only look at names.
      writeWhole(options_.directory + "/" + name, testBytes(16, 1));
    }
  }

  // Runs the watch with `inspect` called on the picture names, recording them.
  void run(const std::function<bool(const std::string& name)>& inspect) {
    // Destroyed when run returns, which cancels the signal if the watch ended first.
    DelayedSignal watchdog(SIGTERM, kPatience);
    runWatch(
        options_,
        [&](const std::string& path) {
          // Only the file name is kept, so expectations need not spell out the area's path.
          const std::string name = fs::path(path).filename().string();
          inspected_.push_back(name);
          return inspect(name);
        },
        [&](const std::string& line) { progress_.push_back(line); }, err_.file());
  }

  InspectionArea area_;
  WatchOptions options_;
  CapturedStream err_;
  std::vector<std::string> inspected_;
  std::vector<std::string> progress_;
};

TEST_F(WatchLoop, ReportsAFailedPictureAndGoesOn) {
  // a.jpg and b.jpg fail in the two ways runWatch reports and skips; c.jpg raises SIGTERM, which
  // ends the watch after it.
  run([](const std::string& name) {
    if (name == "a.jpg") throw ProcedureError("cannot read the image a.jpg: damaged");
    if (name == "b.jpg") throw cv::Exception(cv::Error::StsError, "bad data", "decode", "x", 1);
    ::raise(SIGTERM);
    return true;
  });
  EXPECT_EQ(inspected_, (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
  const std::string err = err_.text();
  const std::string a = options_.directory + "/a.jpg";
  const std::string b = options_.directory + "/b.jpg";
  EXPECT_NE(err.find("tallen: error: cannot read the image a.jpg: damaged (" + a + " skipped)\n"),
            std::string::npos)
      << err;
  // cv::Exception builds its own what() from code, function, file and line, so only the fixed
  // prefix and the skipped path are checked.
  EXPECT_NE(err.find("tallen: error in the image library: "), std::string::npos) << err;
  EXPECT_NE(err.find(b + " skipped)\n"), std::string::npos) << err;
  // The progress callback runs once, after the folder is watched.
  ASSERT_EQ(progress_.size(), 1u);
  EXPECT_NE(progress_[0].find("watching " + options_.directory), std::string::npos);
}

TEST_F(WatchLoop, ASignalDuringAPictureEndsTheWatchAfterIt) {
  run([](const std::string&) {
    ::raise(SIGINT);
    return true;
  });
  // The signal raised during a.jpg ends the watch after that picture and is not reported as an
  // error.
  EXPECT_EQ(inspected_, std::vector<std::string>{"a.jpg"});
  EXPECT_EQ(err_.text(), "");
}

TEST_F(WatchLoop, EndsWhenThePictureSaysSo) {
  // Returning false at b.jpg ends the watch, so c.jpg is never handed over.
  run([](const std::string& name) { return name != "b.jpg"; });
  EXPECT_EQ(inspected_, (std::vector<std::string>{"a.jpg", "b.jpg"}));
}

TEST_F(WatchLoop, PassesOnOtherErrors) {
  // An exception other than ProcedureError or cv::Exception leaves runWatch at the first picture.
  EXPECT_THROW(run([](const std::string&) -> bool { throw std::runtime_error("disk gone"); }),
               std::runtime_error);
  EXPECT_EQ(inspected_, std::vector<std::string>{"a.jpg"});
}

TEST_F(WatchLoop, PassesOnAFolderThatCannotBeWatched) {
  options_.directory = area_.path("none");
  // The FolderWatch constructor throws before the progress line, so neither callback runs.
  EXPECT_THROW(run([](const std::string&) { return true; }), ProcedureError);
  EXPECT_TRUE(inspected_.empty());
  EXPECT_TRUE(progress_.empty());
}

}  // namespace
}  // namespace tallen
