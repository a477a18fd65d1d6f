/*
 * Tests highestSampleNumber on real files in scratch folders, one parameterised case per folder
 * listing, plus a missing folder and the empty name read as the working directory. It also checks
 * that nextSampleNumber wraps at kSamplesPerCycle.
 */
#include "fennock/app/sample_numbering.h"

#include "testing/scratch_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace fennock {
namespace {

using kit::testing::ScratchFolder;

// One folder listing: the case name, the files to create, and the number expected from them.
struct FolderCase {
  const char* name;
  std::vector<const char*> files;
  int highest;
};

// Test output names a case by its name alone.
void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class SampleFolders : public ::testing::TestWithParam<FolderCase> {};

// Each file is created with one byte, since only its name matters.
TEST_P(SampleFolders, GiveTheHighestSampleNumber) {
  ScratchFolder dir;
  for (const char* file : GetParam().files) std::ofstream(dir.file(file)) << "x";
  EXPECT_EQ(highestSampleNumber(dir.path()), GetParam().highest);
}

// Names compared as numbers, not as text: good_10 sorts before good_9 in a listing.
const FolderCase kFolderCases[] = {
    {"Empty", {}, 0},
    {"NumbersNotText", {"good_9.jpg", "good_10.jpg", "good_2.jpg"}, 10},
    {"LastOfACycle", {"good_50.jpg", "good_1.jpg"}, 50},
    {"BeyondACycleIgnored", {"good_51.jpg", "good_100.jpg", "good_3.jpg"}, 3},
    {"OtherNamesIgnored",
     {"good_.jpg", "good_07.jpg", "good_0.jpg", "good_+8.jpg", "good_4.png", "good_5.jpg.part",
      "bad_6.jpg", "good_1x.jpg"},
     0},
};

// Case names become test names, so a failure names its folder listing.
INSTANTIATE_TEST_SUITE_P(SampleNumbering, SampleFolders, ::testing::ValuesIn(kFolderCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SampleNumbering, MissingFolderHasNoSamples) {
  ScratchFolder dir;
  // A folder that does not exist gives 0 and throws nothing.
  EXPECT_EQ(highestSampleNumber(dir.file("missing")), 0);
}

TEST(SampleNumbering, WorkingDirectoryWhenEmpty) {
  ScratchFolder dir;
  std::ofstream(dir.file("good_12.jpg")) << "x";
  const std::filesystem::path previous = std::filesystem::current_path();
  // The working directory is changed only around the call and restored before the check, so a
  // failure cannot leave it changed.
  std::filesystem::current_path(dir.path());
  const int highest = highestSampleNumber("");
  std::filesystem::current_path(previous);
  EXPECT_EQ(highest, 12);
}

TEST(SampleNumbering, NextWrapsAfterTheLastOfACycle) {
  // With no sample yet, numbering starts at 1.
  EXPECT_EQ(nextSampleNumber(0), 1);
  EXPECT_EQ(nextSampleNumber(49), 50);
  // After the last number of a cycle the numbering goes back to 1.
  EXPECT_EQ(nextSampleNumber(kSamplesPerCycle), 1);
}

}  // namespace
}  // namespace fennock
