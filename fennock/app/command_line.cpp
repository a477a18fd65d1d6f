/*
 * Turns argv into a CommandLine. Each option takes its value either from the next argument or from
 * text after '=', and anything it cannot follow throws a UsageError whose message names the
 * offending argument. isRecording tells a file or image sequence from a camera or stream, and
 * frameTimeout reads the frame timeout in seconds and returns it as milliseconds. The usage, hint
 * and try-help texts are the lines the caller prints around these results.
 */
#include "fennock/app/command_line.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

namespace fennock {

const char kUsage[] =
    "Usage: fennock [--camera N | --source URL] [--output DIR] [--continue] [--fast]\n"
    "Learns the empty scene, shows the live foreground and saves good samples\n"
    "good_1.jpg .. good_50.jpg into the working directory.\n"
    "\n"
    "  --camera N    open camera number N (default: the first camera that opens)\n"
    "  --source URL  open a video file, an image sequence such as frames/%04d.png, or a stream\n"
    "  --output DIR  save the samples into DIR (made when missing)\n"
    "  --continue    number the samples on after the highest good_<n>.jpg in the output folder\n"
    "                instead of starting again at good_1.jpg\n"
    "  --fast        read a recorded --source as fast as it decodes (default: at the frame\n"
    "                rate it was recorded at)\n"
    "  --help        print this text\n"
    "  --version     print the version\n"
    "\n"
    "Keys in the windows: b learn the background again, g save the next sample, q quit.\n"
    "Each saved sample is named on standard error: fennock: saved DIR/good_<n>.jpg\n"
    "\n"
    "Environment: FENNOCK_FRAME_TIMEOUT=SECONDS  the longest the camera or source may take to\n"
    "open or to give a frame before the run ends (default 5).\n"
    "\n"
    "Exit status: 0 after q, or when a recorded --source (a file or an image sequence) ends\n"
    "after the background was learned; 1 when the camera stops or stalls, a recording ends\n"
    "before the background is learned, or on an error (no display, an output folder that\n"
    "cannot be made); 2 on a bad command line; 255 when no camera opens.\n";

const char kNoCameraHint[] =
    "fennock: no camera opened: choose one with --camera N (0, 1, ...), or play a recording "
    "with --source FILE\n";

const char kTryHelp[] = "Try 'fennock --help' for more information.\n";

namespace {

// strtol runs in base 10 and skips leading spaces. Empty text, trailing characters, overflow
// (errno set), negatives and values above INT_MAX are refused, so "-1" and "front" fail. errno is
// cleared first because strtol only sets it on an error.
int parseCameraIndex(const std::string& text) {
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || value < 0 || value > INT_MAX) {
    throw UsageError("--camera needs a camera number 0, 1, ..., not '" + text + "'");
  }
  return static_cast<int>(value);
}

}  // namespace

CommandLine parseCommandLine(int argc, const char* const argv[]) {
  CommandLine line;
  bool cameraGiven = false;
  bool sourceGiven = false;
  // Starts at 1 to skip the program name.
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    std::string value;
    bool hasValue = false;
    const std::size_t equals = argument.find('=');
    if (argument.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = argument.substr(equals + 1);
      argument.resize(equals);
      hasValue = true;
    }
    const bool takesValue =
        argument == "--camera" || argument == "--source" || argument == "--output";
    // The next argument is taken as the value whatever it looks like, so "--output --fast" sets
    // the output to "--fast".
    if (takesValue && !hasValue) {
      if (i + 1 >= argc) throw UsageError(argument + " needs a value");
      value = argv[++i];
    } else if (!takesValue && hasValue) {
      throw UsageError(argument + " takes no value");
    }

    if (argument == "--help" || argument == "-h") {
      line.help = true;
    } else if (argument == "--version") {
      line.version = true;
    } else if (argument == "--continue") {
      line.continueNumbering = true;
    } else if (argument == "--fast") {
      line.fast = true;
    } else if (argument == "--output") {
      if (value.empty()) throw UsageError("--output needs a non-empty directory name");
      // Only --output refuses a repeat; a repeated --camera or --source keeps the last value.
      if (!line.output.empty()) throw UsageError("--output given twice");
      line.output = value;
    } else if (argument == "--camera") {
      line.camera = parseCameraIndex(value);
      cameraGiven = true;
    } else if (argument == "--source") {
      if (value.empty()) throw UsageError("--source needs a non-empty URL");
      line.source = value;
      sourceGiven = true;
    } else {
      // Quotes the argument as typed, with any "=value".
      throw UsageError("unknown argument '" + std::string(argv[i]) + "'");
    }
  }
  // Checked after the loop, so either order is refused.
  if (cameraGiven && sourceGiven) throw UsageError("give either --camera or --source, not both");
  return line;
}

bool isRecording(const CommandLine& line) {
  // A "://" marks a stream; a camera line has an empty source and is no recording.
  return !line.source.empty() && line.source.find("://") == std::string::npos;
}

std::chrono::milliseconds frameTimeout(const char* value) {
  constexpr double kLongestSeconds = 3600.0;
  if (value == nullptr || *value == '\0') return kDefaultFrameTimeout;
  errno = 0;
  char* end = nullptr;
  // strtod accepts "nan" and "inf". NaN fails the >= test because every comparison with it is
  // false, and inf fails the upper bound. Trailing text such as "2s" leaves *end non-zero.
  const double seconds = std::strtod(value, &end);
  // At least a millisecond, so that the wait is never zero.
  if (*end != '\0' || errno != 0 || !(seconds >= 0.001) || seconds > kLongestSeconds) {
    throw UsageError(std::string(kFrameTimeoutVariable) + " needs a number of seconds above 0 " +
                     "and up to 3600, not '" + value + "'");
  }
  // Rounds to the nearest millisecond: 0.25 gives 250.5, which truncates to 250, and 0.0015 gives
  // 2.
  return std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0 + 0.5));
}

}  // namespace fennock
