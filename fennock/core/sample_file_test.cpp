/*
 * Tests sample naming and writeSampleFile in scratch folders. A written file decodes to the same
 * picture with nothing left beside it, and an earlier file is replaced. Failures name the path and
 * leave the earlier file untouched, and no write goes through a symbolic link at the sample's name
 * or at the old temporary name.
 */
#include "fennock/core/sample_file.h"

#include "testing/scratch_folder.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fennock {
namespace {

using kit::testing::ScratchFolder;

// Returns the whole file as bytes; a path that cannot be opened gives an empty string.
std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A picture with a clear top half, so that a flip would show.
cv::Mat picture() {
  cv::Mat image(24, 32, CV_8UC3, cv::Scalar(0, 0, 0));
  image(cv::Rect(0, 0, 32, 12)).setTo(cv::Scalar(40, 160, 240));
  return image;
}

// The message of the refusal to write `image` to `path`; fails the test when it is written.
std::string failureOf(const std::string& path, const cv::Mat& image) {
  try {
    writeSampleFile(path, image);
  } catch (const SampleFileError& e) {
    return e.what();
  }
  ADD_FAILURE() << path << " was written";
  // The empty message returned after the recorded failure also makes the caller's own comparisons
  // fail.
  return "";
}

TEST(SamplePath, NamesTheNumberWithoutLeadingZeros) {
  EXPECT_EQ(samplePath("", 1), "good_1.jpg");
  EXPECT_EQ(samplePath("out", 50), "out/good_50.jpg");
}

TEST(SampleFile, WritesAJpegAndLeavesNothingElse) {
  ScratchFolder dir;
  const std::string path = dir.file("good_1.jpg");

  ASSERT_NO_THROW(writeSampleFile(path, picture()));

  const cv::Mat read = cv::imread(path, cv::IMREAD_COLOR);
  // imread reports width 32 by height 24, matching the picture's 24 rows of 32 columns.
  ASSERT_EQ(read.size(), cv::Size(32, 24));
  // Away from the edge, where JPEG rings: the bright half stays on top.
  EXPECT_LT(cv::norm(read(cv::Rect(0, 0, 32, 8)), picture()(cv::Rect(0, 0, 32, 8)), cv::NORM_INF),
            16);
  // Rows 16 to 23 of the black half should stay near zero; a flipped image would put the bright
  // colour here.
  EXPECT_LT(cv::norm(read(cv::Rect(0, 16, 32, 8)), cv::NORM_INF), 16);
  // Counts every entry, so a leftover temporary file would make this 2.
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

TEST(SampleFile, OverwritesAnEarlierSample) {
  ScratchFolder dir;
  const std::string path = dir.file("good_1.jpg");
  // Content that is not a JPEG shows that the new picture replaced it.
  std::ofstream(path) << "old";

  ASSERT_NO_THROW(writeSampleFile(path, picture()));

  EXPECT_FALSE(cv::imread(path).empty());
}

TEST(SampleFile, MissingDirectoryIsReportedWithTheFileName) {
  ScratchFolder dir;
  const std::string path = dir.file("absent/good_3.jpg");

  const std::string error = failureOf(path, picture());

  EXPECT_EQ(error, "cannot write sample " + path + ": No such file or directory");
}

TEST(SampleFile, FailedWriteLeavesTheEarlierFileAsItWas) {
  ScratchFolder dir;
  const std::string path = dir.file("good_1.jpg");
  std::ofstream(path) << "earlier sample";

  // An empty image fails before anything is written.
  const std::string error = failureOf(path, cv::Mat());

  EXPECT_NE(error.find(path), std::string::npos) << error;
  EXPECT_EQ(contents(path), "earlier sample");
  EXPECT_FALSE(std::filesystem::exists(path + ".part"));
}

// An older version wrote through "<sample>.part": a link planted there reached any file.
TEST(SampleFile, LinkPlantedAtTheOldTemporaryNameIsNotWrittenThrough) {
  ScratchFolder dir;
  ScratchFolder elsewhere;
  const std::string victim = elsewhere.file("victim");
  std::ofstream(victim) << "precious";
  const std::string path = dir.file("good_1.jpg");
  // The link points into another folder; writing through it would change the victim file.
  std::filesystem::create_symlink(victim, path + ".part");

  ASSERT_NO_THROW(writeSampleFile(path, picture()));

  EXPECT_EQ(contents(victim), "precious");
  EXPECT_FALSE(cv::imread(path).empty());
}

TEST(SampleFile, LinkInPlaceOfTheSampleIsRefused) {
  ScratchFolder dir;
  ScratchFolder elsewhere;
  const std::string victim = elsewhere.file("victim");
  std::ofstream(victim) << "precious";
  const std::string path = dir.file("good_2.jpg");
  // Here the sample path itself is a link, which the write refuses as not a regular file.
  std::filesystem::create_symlink(victim, path);

  const std::string error = failureOf(path, picture());

  EXPECT_EQ(error, "cannot write sample " + path + ": not a regular file");
  EXPECT_EQ(contents(victim), "precious");
}

}  // namespace
}  // namespace fennock
