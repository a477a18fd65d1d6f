/*
 * Checks parseCommandLine on the accepted spellings and on the refused lines with their exact
 * messages, isRecording on files, sequences, streams and cameras, and frameTimeout on good and bad
 * values.
 */
#include "fennock/app/command_line.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace fennock {
namespace {

// Puts a program name in front, because parsing starts at the second argument.
CommandLine parse(std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "fennock");
  return parseCommandLine(static_cast<int>(arguments.size()), arguments.data());
}

TEST(CommandLine, NoArgumentsMeansAnyCamera) {
  const CommandLine line = parse({});
  EXPECT_FALSE(line.help);
  EXPECT_EQ(line.camera, -1);
  EXPECT_EQ(line.source, "");
  EXPECT_EQ(line.output, "");
  EXPECT_FALSE(line.continueNumbering);
  EXPECT_FALSE(line.version);
}

TEST(CommandLine, ReadsEachOptionInBothSpellings) {
  EXPECT_EQ(parse({"--camera", "2"}).camera, 2);
  EXPECT_EQ(parse({"--camera=0"}).camera, 0);
  EXPECT_EQ(parse({"--source", "frames/%04d.png"}).source, "frames/%04d.png");
  // The split is at the first '=', so the URL keeps its own '='.
  EXPECT_EQ(parse({"--source=rtsp://cam/a=b"}).source, "rtsp://cam/a=b");
  EXPECT_TRUE(parse({"--help"}).help);
  EXPECT_TRUE(parse({"-h"}).help);
  EXPECT_TRUE(parse({"--version"}).version);
  EXPECT_EQ(parse({"--output", "samples/a b"}).output, "samples/a b");
  EXPECT_EQ(parse({"--output=out"}).output, "out");
  EXPECT_TRUE(parse({"--continue"}).continueNumbering);
  // --fast is read whatever the source, and it is off by default.
  EXPECT_TRUE(parse({"--fast", "--source", "a.avi"}).fast);
  EXPECT_FALSE(parse({"--source", "a.avi"}).fast);
}

TEST(CommandLine, OnlyAFileOrImageSequenceIsARecording) {
  EXPECT_TRUE(isRecording(parse({"--source", "clip.avi"})));
  EXPECT_TRUE(isRecording(parse({"--source", "frames/%04d.png"})));
  EXPECT_FALSE(isRecording(parse({"--source", "rtsp://cam/stream"})));
  EXPECT_FALSE(isRecording(parse({"--camera", "0"})));
  EXPECT_FALSE(isRecording(parse({})));
}

TEST(CommandLine, FrameTimeoutComesFromTheEnvironment) {
  using std::chrono::milliseconds;
  EXPECT_EQ(frameTimeout(nullptr), kDefaultFrameTimeout);
  EXPECT_EQ(frameTimeout(""), kDefaultFrameTimeout);
  EXPECT_EQ(frameTimeout("1"), milliseconds(1000));
  EXPECT_EQ(frameTimeout("0.25"), milliseconds(250));
  EXPECT_EQ(frameTimeout("3600"), milliseconds(3600000));
  // Each is refused: "0", "-1" and "0.0001" fall below a millisecond, "abc" and "2s" leave
  // unparsed text, "nan" fails every comparison, and "inf" and "3601" exceed 3600. The message
  // must name the variable and quote the value.
  for (const char* bad : {"0", "-1", "abc", "2s", "nan", "inf", "3601", "0.0001"}) {
    SCOPED_TRACE(bad);
    try {
      frameTimeout(bad);
      FAIL() << "accepted";
    } catch (const UsageError& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("FENNOCK_FRAME_TIMEOUT") +
                                           " needs a number of seconds"),
                std::string::npos);
      EXPECT_NE(std::string(e.what()).find(std::string("'") + bad + "'"), std::string::npos);
    }
  }
}

// Options are read in any order and combine with either kind of source.
TEST(CommandLine, OutputAndContinueGoWithEitherSource) {
  const CommandLine camera = parse({"--continue", "--camera", "1", "--output", "s"});
  EXPECT_EQ(camera.camera, 1);
  EXPECT_EQ(camera.output, "s");
  EXPECT_TRUE(camera.continueNumbering);
  const CommandLine source = parse({"--output=s", "--source", "a.avi", "--continue"});
  EXPECT_EQ(source.source, "a.avi");
  EXPECT_EQ(source.output, "s");
  EXPECT_TRUE(source.continueNumbering);
}

struct BadLine {
  const char* name;
  std::vector<const char*> arguments;
  const char* message;
};

void PrintTo(const BadLine& c, std::ostream* os) { *os << c.name; }

class BadLines : public ::testing::TestWithParam<BadLine> {};

// The whole message must match, not just its type.
TEST_P(BadLines, AreRefusedWithTheReason) {
  try {
    parse(GetParam().arguments);
    FAIL() << "accepted";
  } catch (const UsageError& e) {
    EXPECT_STREQ(e.what(), GetParam().message);
  }
}

// "--camera" and "--output" at the end lack the next argument, and "--source=" and "--output="
// carry an empty value. "--fast=yes" splits at '=' and is then refused for taking no value.
const BadLine kBadLines[] = {
    {"Unknown", {"--faster"}, "unknown argument '--faster'"},
    {"FastWithValue", {"--fast=yes"}, "--fast takes no value"},
    {"Positional", {"video.avi"}, "unknown argument 'video.avi'"},
    {"CameraWithoutNumber", {"--camera"}, "--camera needs a value"},
    {"CameraNotANumber",
     {"--camera", "front"},
     "--camera needs a camera number 0, 1, ..., not 'front'"},
    {"NegativeCamera", {"--camera", "-1"}, "--camera needs a camera number 0, 1, ..., not '-1'"},
    {"EmptySource", {"--source="}, "--source needs a non-empty URL"},
    {"Both", {"--camera", "1", "--source", "a.avi"}, "give either --camera or --source, not both"},
    {"HelpWithValue", {"--help=yes"}, "--help takes no value"},
    {"ContinueWithValue", {"--continue=3"}, "--continue takes no value"},
    {"OutputWithoutFolder", {"--output"}, "--output needs a value"},
    {"EmptyOutput", {"--output="}, "--output needs a non-empty directory name"},
    {"OutputTwice", {"--output", "a", "--output", "b"}, "--output given twice"},
};

// Each instance is named after its case.
INSTANTIATE_TEST_SUITE_P(CommandLine, BadLines, ::testing::ValuesIn(kBadLines),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fennock
