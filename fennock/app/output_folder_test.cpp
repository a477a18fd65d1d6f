/*
 * Checks prepareOutput against real folders in a scratch directory: missing parents are made,
 * continueNumbering picks up the highest existing sample, and an unusable path throws
 * OutputFolderError whose text begins with the path and the fixed phrase.
 */
#include "fennock/app/output_folder.h"

#include "testing/scratch_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fennock {
namespace {

using kit::testing::ScratchFolder;

// Only output and continueNumbering are set; every other field keeps its default.
CommandLine lineFor(const std::string& output, bool continueNumbering) {
  CommandLine line;
  line.output = output;
  line.continueNumbering = continueNumbering;
  return line;
}

TEST(OutputFolder, MissingFoldersAreMade) {
  ScratchFolder dir;
  const std::string output = dir.file("line/samples");

  const CaptureSettings settings = prepareOutput(lineFor(output, true));

  EXPECT_TRUE(std::filesystem::is_directory(output));
  EXPECT_EQ(settings.sampleDirectory, output);
  EXPECT_EQ(settings.previousSample, 0);
}

TEST(OutputFolder, ContinueStartsAfterTheHighestSampleThere) {
  ScratchFolder dir;
  for (const char* name : {"good_3.jpg", "good_12.jpg", "good_7.jpg"}) {
    std::ofstream(dir.file(name)) << "x";
  }
  // good_12 wins over good_7 and good_3 as a number.
  EXPECT_EQ(prepareOutput(lineFor(dir.path(), true)).previousSample, 12);
  EXPECT_EQ(prepareOutput(lineFor(dir.path(), false)).previousSample, 0)
      << "without --continue the numbering starts at good_1.jpg";
}

TEST(OutputFolder, AFileInTheWayIsNamed) {
  ScratchFolder dir;
  std::ofstream(dir.file("plain")) << "x";
  // Both the file itself and a path below it must fail.
  for (const std::string output : {dir.file("plain"), dir.file("plain/samples")}) {
    try {
      prepareOutput(lineFor(output, false));
      ADD_FAILURE() << output << " accepted";
    } catch (const OutputFolderError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("cannot use " + output + " as the output folder: ", 0),
                0u)
          << e.what();
    }
  }
  // The file in the way is left as it was.
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("plain")));
}

}  // namespace
}  // namespace fennock
