/*
 * Tests writePngFile inside a temporary inspection area. It covers a lossless round trip that
 * leaves no temporary file behind, the replacement of an older file, failures that leave the area
 * exactly as it was, and messages whose prefix names the label and the path.
 */
#include "tallen/cli/png_file.h"

#include "tallen/cli/cli_test_support.h"
#include "tallen/cli/defect_map_file.h"
#include "tallen/cli/overlay_file.h"
#include "tallen/core/procedure_error.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>

namespace tallen {
namespace {

namespace fs = std::filesystem;
using cli_testing::InspectionArea;

// A 64x48 single-channel 8-bit picture with a filled rectangle and text, so that a lossless round
// trip has real edges to compare.
cv::Mat sampleMap() {
  cv::Mat map(48, 64, CV_8UC1, cv::Scalar(0));
  cv::rectangle(map, cv::Rect(10, 12, 9, 7), cv::Scalar(255), cv::FILLED);
  cv::putText(map, "0.0371", cv::Point(5, 43), cv::FONT_HERSHEY_SIMPLEX, 0.5, cv::Scalar(255), 2);
  return map;
}

TEST(PngFile, WritesThePixelsLosslesslyAndLeavesNoTemporary) {
  InspectionArea area;
  const std::string path = area.path("maps/deep/a_defects.png");
  const cv::Mat map = sampleMap();
  writePngFile(map, path, kDefectMapLabel);

  const cv::Mat back = cv::imread(path, cv::IMREAD_UNCHANGED);
  ASSERT_EQ(back.type(), CV_8UC1);
  // NORM_INF is the largest difference between any two pixels, so 0 means every pixel came back
  // unchanged.
  EXPECT_EQ(cv::norm(back, map, cv::NORM_INF), 0.0);
  int entries = 0;
  for (const auto& entry : fs::directory_iterator(area.path("maps/deep"))) {
    (void)entry;
    ++entries;
  }
  // The write created the nested directory, and that directory should hold only the PNG, with no
  // temporary file beside it.
  EXPECT_EQ(entries, 1);
}

TEST(PngFile, ReplacesAnOlderMap) {
  InspectionArea area;
  // The older file holds the text "old", which is not a PNG, so the read-back can match only if
  // the new image replaced it.
  const std::string path = area.writeFile("a_defects.png", "old");
  writePngFile(sampleMap(), path, kDefectMapLabel);
  EXPECT_EQ(cv::norm(cv::imread(path, cv::IMREAD_UNCHANGED), sampleMap(), cv::NORM_INF), 0.0);
}

// A failed write must leave what was there and add nothing beside it.
TEST(PngFile, FailureLeavesEverythingAsItWas) {
  InspectionArea area;
  // Two refusals are set up: the first path needs a directory where a regular file stands, and the
  // second names an existing directory where the PNG file should go.
  area.writeFile("blocker", "a file where a directory is needed");
  fs::create_directories(area.path("taken_defects.png"));
  const auto before = area.snapshot();

  for (const std::string& path :
       {area.path("blocker/a_defects.png"), area.path("taken_defects.png")}) {
    try {
      writePngFile(sampleMap(), path, kDefectMapLabel);
      ADD_FAILURE() << "no error for " << path;
    } catch (const ProcedureError& error) {
      EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
    }
  }
  // An empty Mat fails at encoding, and the snapshot check below then covers all three failures at
  // once.
  EXPECT_THROW(writePngFile(cv::Mat(), area.path("empty_defects.png"), kDefectMapLabel),
               ProcedureError);
  EXPECT_EQ(area.snapshot(), before);
}

class PngFileLabel : public ::testing::TestWithParam<const char*> {};

// Each kind of file is named as what it is, for the encoding failure and the system's refusal.
TEST_P(PngFileLabel, NamesTheFileAsWhatItIs) {
  InspectionArea area;
  area.writeFile("blocker", "a file where a directory is needed");
  const std::string label = GetParam();
  const std::string blocked = area.path("blocker/a.png");
  const std::string empty = area.path("a.png");
  // The blocked case expects an empty reason, so only the prefix is checked for it, while the
  // empty image checks the whole encoding message; rfind at position 0 tests for a prefix.
  for (const auto& [image, path, reason] :
       {std::tuple{sampleMap(), blocked, std::string()},
        std::tuple{cv::Mat(), empty, "the " + label + " could not be encoded as PNG"}}) {
    try {
      writePngFile(image, path, label);
      ADD_FAILURE() << "no error for " << path;
    } catch (const ProcedureError& error) {
      const std::string message = error.what();
      EXPECT_EQ(message.rfind("cannot write the " + label + " " + path + ": " + reason, 0), 0u)
          << message;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(PngFile, PngFileLabel, ::testing::Values(kDefectMapLabel, kOverlayLabel));

}  // namespace
}  // namespace tallen
