#pragma once

#include <chrono>
#include <stdexcept>
#include <string>

namespace fennock {

// What the command line asks for.
struct CommandLine {
  bool help = false;     // --help: print the usage and end
  bool version = false;  // --version: print the version and end
  int camera = -1;       // --camera N: camera N; -1 for the first camera that opens
  std::string source;    // --source URL: anything cv::VideoCapture opens; empty for a camera
  std::string output;    // --output DIR: where the samples go; empty for the working directory
  bool continueNumbering = false;  // --continue: number after the highest sample in the output
  bool fast = false;  // --fast: read a recording as fast as it decodes, not at its frame rate
};

// A command line that cannot be followed; the message names the offending argument.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses `fennock [--camera N | --source URL] [--output DIR] [--continue] [--fast] [--help]
// [--version]` (also --camera=N, --source=URL, --output=DIR); throws UsageError on anything else.
CommandLine parseCommandLine(int argc, const char* const argv[]);

// Whether the line's source is a recording (a file or an image sequence, not a camera and not a
// stream URL such as rtsp://...): its end is the end of the run, not a stopped camera.
bool isRecording(const CommandLine& line);

// The longest a frame may take to come, from FENNOCK_FRAME_TIMEOUT (`value`; seconds, a number
// above 0 up to 3600, decimals allowed), kDefaultFrameTimeout when null or empty. Throws
// UsageError naming the variable otherwise.
std::chrono::milliseconds frameTimeout(const char* value);
constexpr std::chrono::milliseconds kDefaultFrameTimeout(5000);
constexpr char kFrameTimeoutVariable[] = "FENNOCK_FRAME_TIMEOUT";

// The line after the missing camera's カメラが見つかりません: what to try instead.
extern const char kNoCameraHint[];

// The usage text printed by --help.
extern const char kUsage[];

// The line after a UsageError's message.
extern const char kTryHelp[];

}  // namespace fennock
