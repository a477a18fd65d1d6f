// fennock: learns the empty scene from a camera, shows the live foreground and saves good
// samples on the keys b, g and q.
#include "fennock/app/capture_loop.h"
#include "fennock/app/command_line.h"
#include "fennock/app/output_folder.h"
#include "fennock/core/background_model.h"
#include "fennock/core/capture_device.h"
#include "fennock/core/paced_frame_source.h"
#include "fennock/core/timed_frame_source.h"
#include "fennock/devices/backend_logs.h"
#include "fennock/devices/highgui_viewer.h"
#include "fennock/devices/typed_key_source.h"
#include "fennock/devices/video_capture_source.h"
#include "display_check.h"
#include "kit_version.h"

#include <QApplication>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// Declared rates outside this range are not a recording's pace (a missing or broken header).
constexpr double kSlowestPacedRate = 1.0;
constexpr double kFastestPacedRate = 1000.0;

}  // namespace

int main(int argc, char* argv[]) {
  // Progress lines are the feedback during a 50-frame collection: they must reach a pipe or a
  // log file as they are printed, not when the program ends.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // A missing camera should print the tool's one line, not pages of backend warnings.
  fennock::silenceBackendLogs();

  fennock::CommandLine line;
  std::chrono::milliseconds frameTimeout{};
  try {
    line = fennock::parseCommandLine(argc, argv);
    frameTimeout = fennock::frameTimeout(std::getenv(fennock::kFrameTimeoutVariable));
  } catch (const fennock::UsageError& e) {
    std::fprintf(stderr, "fennock: %s\n%s", e.what(), fennock::kTryHelp);
    return kExitUsage;
  }
  if (line.help) {
    std::fputs(fennock::kUsage, stdout);
    return fennock::kExitQuit;
  }
  if (line.version) {
    std::printf("fennock %s\n", kKitVersion);
    return fennock::kExitQuit;
  }
  // Without a display Qt would abort the process when the application is made.
  if (!kit::qtPlatformUsable()) {
    std::fprintf(stderr, "fennock: %s\n", kit::kNoDisplayMessage);
    return kExitFailure;
  }
  // Opened and read on a thread of its own, so that a source that stalls (a stream whose writer
  // sends nothing) ends the run instead of hanging it. The opener outlives main if it stalls.
  const auto declaredRate = std::make_shared<std::atomic<double>>(0.0);
  std::unique_ptr<fennock::TimedFrameSource> capture;
  try {
    capture = std::make_unique<fennock::TimedFrameSource>(
        [source = line.source, camera = line.camera,
         declaredRate]() -> std::unique_ptr<fennock::FrameSource> {
          auto opened = source.empty() ? fennock::VideoCaptureSource::openCamera(camera)
                                       : fennock::VideoCaptureSource::openSource(source);
          if (opened) declaredRate->store(opened->framesPerSecond());
          return opened;
        },
        frameTimeout);
  } catch (const fennock::SourceStalledError& e) {
    std::fprintf(stderr, "fennock: %s; ending the run\n", e.what());
    std::fflush(stdout);
    // The opener is still inside the video library: leave without unloading it under its feet.
    std::_Exit(kExitFailure);
  }
  if (!capture->opened()) {
    std::fputs(fennock::kNoCameraMessage, stdout);
    if (!line.source.empty()) {
      std::fprintf(stderr, "fennock: cannot open the source %s: %s\n", line.source.c_str(),
                   fennock::describeUnopenableSource(line.source).c_str());
    } else {
      std::fputs(fennock::kNoCameraHint, stderr);
    }
    return fennock::kExitNoCamera;
  }
  const double rate = declaredRate->load();
  // An image sequence has no recorded rate (its reader declares one of its own).
  if (fennock::isRecording(line) && !fennock::isImageSequencePattern(line.source) && !line.fast &&
      rate >= kSlowestPacedRate &&
      rate <= kFastestPacedRate) {
    fennock::g_capture = std::make_unique<fennock::PacedFrameSource>(std::move(capture), rate);
  } else {
    fennock::g_capture = std::move(capture);
  }

  // Made only once the source opened, so that a failed start leaves no folder behind.
  fennock::CaptureSettings settings;
  try {
    settings = fennock::prepareOutput(line);
    settings.recording = fennock::isRecording(line);
  } catch (const fennock::OutputFolderError& e) {
    std::fprintf(stderr, "fennock: %s\n", e.what());
    return kExitFailure;
  }

  // highgui's windows are Qt widgets of this application, created before any highgui call so
  // that the key source can filter its key presses.
  QApplication application(argc, argv);
  fennock::HighguiViewer viewer;
  fennock::TypedKeySource keys(application);
  try {
    return fennock::runCapture(keys, viewer, settings);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fennock: %s\n", e.what());
    return kExitFailure;
  }
}
