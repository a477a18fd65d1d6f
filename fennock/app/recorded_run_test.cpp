// A whole capture run as the program makes it from its command line, on a recorded image
// sequence, with scripted keys instead of typed ones.
#include "fennock/app/capture_loop.h"
#include "fennock/app/command_line.h"
#include "fennock/app/output_folder.h"
#include "fennock/core/background_model.h"
#include "fennock/core/test_support.h"
#include "fennock/devices/video_capture_source.h"
#include "testing/captured_stream.h"
#include "testing/scratch_folder.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fennock {
namespace {

using kit::testing::CapturedStream;
using kit::testing::ScratchFolder;
using testing::RecordingViewer;
using testing::ScriptedKeys;

// The first frame, 50 to learn, and per key one live pass plus 50 for a sample.
constexpr int kFrames = 1 + 50 + 3 * (1 + 50);

// Each test writes its own frames, runs the capture loop in-process, and reads what it printed
// through CapturedStream.
class RecordedRun : public ::testing::Test {
 protected:
  // Writes kFrames = 1 + 50 + 3 * 51 = 205 frames of 32x24; the blue channel alternates between
  // 100 and 104, so consecutive frames are never identical.
  void SetUp() override {
    std::filesystem::create_directory(dir_.file("frames"));
    for (int i = 0; i < kFrames; ++i) {
      // An object appears in the second half of the frames, so samples are not black.
      cv::Mat frame(24, 32, CV_8UC3, cv::Scalar(100 + i % 2 * 4, 100, 100));
      // From frame 61 on, a white block covers columns 8..17 and rows 6..13, past the 51 frames of
      // the start.
      if (i > 60) cv::rectangle(frame, cv::Rect(8, 6, 10, 8), cv::Scalar(250, 250, 250), -1);
      char name[32];
      std::snprintf(name, sizeof name, "frames/%04d.png", i);
      ASSERT_TRUE(cv::imwrite(dir_.file(name), frame));
    }
  }
  // The capture source and the learnt background are globals that outlive a test; they are cleared
  // so that the next test starts with neither.
  void TearDown() override {
    g_capture.reset();
    g_background.release();
    g_threshold.release();
  }

  // Runs `fennock ARGUMENTS --source frames/%04d.png` with the keys g, g, q.
  int run(std::vector<std::string> arguments) {
    // The program name and the source go in front, so the parser sees an argv shaped like the real
    // one.
    arguments.insert(arguments.begin(), {"fennock", "--source", dir_.file("frames/%04d.png")});
    std::vector<const char*> argv;
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    // argv points into `arguments`, which must stay alive and unchanged until parsing ends.
    const CommandLine line = parseCommandLine(static_cast<int>(argv.size()), argv.data());
    CaptureSettings settings = prepareOutput(line);
    // Standard output and error go to captured files instead of the terminal.
    settings.out = out_.file();
    settings.err = err_.file();
    // The source is opened directly, without the timeout thread or the pacing that main adds.
    g_capture = VideoCaptureSource::openSource(line.source);
    EXPECT_TRUE(g_capture);
    // Two g keys save two samples, and q ends the run.
    ScriptedKeys keys({{'g', nullptr}, {'g', nullptr}, {'q', nullptr}});
    RecordingViewer viewer;
    return runCapture(keys, viewer, settings);
  }

  ScratchFolder dir_;
  CapturedStream out_, err_;
};

TEST_F(RecordedRun, OutputFolderIsMadeAndEverySampleNamed) {
  const std::string output = dir_.file("line/samples");

  EXPECT_EQ(run({"--output", output}), kExitQuit);

  // Each saved sample is reported on standard error, in order, with its full path.
  EXPECT_EQ(err_.text(),
            "fennock: saved " + output + "/good_1.jpg\nfennock: saved " + output + "/good_2.jpg\n");
  for (const char* name : {"good_1.jpg", "good_2.jpg"}) {
    const cv::Mat sample = cv::imread(output + "/" + name, cv::IMREAD_COLOR);
    // A sample keeps the frame's size of 32x24.
    ASSERT_EQ(sample.size(), cv::Size(32, 24)) << name;
    // Row 10, column 12 lies inside the white block, so its blue value above 200 shows the object
    // was kept.
    EXPECT_GT(sample.at<cv::Vec3b>(10, 12)[0], 200) << "the object is in the sample";
  }
}

TEST_F(RecordedRun, ContinueNumbersAfterTheHighestSampleAndKeepsTheOthers) {
  const std::string output = dir_.file("samples");
  std::filesystem::create_directory(output);
  // The highest number is 10, not 9, so the new samples are 11 and 12.
  for (const char* name : {"good_1.jpg", "good_2.jpg", "good_10.jpg", "good_9.jpg"}) {
    std::ofstream(output + "/" + name) << "earlier run";
  }

  EXPECT_EQ(run({"--output=" + output, "--continue"}), kExitQuit);

  EXPECT_EQ(err_.text(), "fennock: saved " + output + "/good_11.jpg\nfennock: saved " + output +
                             "/good_12.jpg\n");
  // The files of the earlier run keep their contents; none is overwritten.
  for (const char* name : {"good_1.jpg", "good_2.jpg", "good_9.jpg", "good_10.jpg"}) {
    std::ifstream in(output + "/" + name);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "earlier run") << name;
  }
}

TEST_F(RecordedRun, WithoutContinueTheNumberingStartsAgain) {
  const std::string output = dir_.file("samples");
  std::filesystem::create_directory(output);
  // good_7 is ignored without --continue, so the numbering restarts at 1.
  std::ofstream(output + "/good_7.jpg") << "earlier run";

  EXPECT_EQ(run({"--output", output}), kExitQuit);

  EXPECT_EQ(err_.text(),
            "fennock: saved " + output + "/good_1.jpg\nfennock: saved " + output + "/good_2.jpg\n");
}

}  // namespace
}  // namespace fennock
