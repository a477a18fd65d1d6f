/*
 * Checks the part masks on a drawn part: a dark table, a bright rectangle and a darker printed
 * circle, with the whole brightness scaled. The gain test compares defect maps made before and
 * after scaling. The other tests check the outline's coverage, the copy of a black patch, and the
 * care mask's threshold and errors.
 */
#include "tallen/core/part_masks.h"

#include "tallen/core/defect_map.h"
#include "tallen/core/procedure_error.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

namespace tallen {
namespace {

// A dark table with a bright part carrying a printed mark, as a template looks.
cv::Mat partPicture(double light) {
  cv::Mat picture(60, 80, CV_8UC3, cv::Scalar(20, 20, 20));
  cv::rectangle(picture, cv::Rect(15, 10, 50, 40), cv::Scalar(180, 170, 160), cv::FILLED);
  cv::circle(picture, cv::Point(40, 30), 6, cv::Scalar(90, 80, 70), cv::FILLED);
  // Every channel of every pixel is multiplied by `light`, table included, so a shot at 1.04 is 4%
  // brighter throughout.
  picture.convertTo(picture, CV_8U, light);
  return picture;
}

TEST(PartMasks, GainMakesABrighterShotCompareAsTheSample) {
  const cv::Mat templ = partPicture(1.0);
  const cv::Mat mean = templ.clone();
  // A tolerance of 3 per channel, while 4% of the part's 180 is about 7, so the plain map must
  // fail.
  const cv::Mat tolerance(templ.size(), CV_8UC3, cv::Scalar::all(3));
  for (const double light : {1.04, 0.96}) {
    const cv::Mat shot = partPicture(light);
    cv::Mat plain, scaled, gained;
    computeDefectMap(shot, mean, tolerance, plain);
    scaleToTemplateBrightness(shot, templ, scaled);
    computeDefectMap(scaled, mean, tolerance, gained);
    EXPECT_GT(cv::countNonZero(plain), 100) << light;  // the drift alone fails the part
    EXPECT_EQ(cv::countNonZero(gained), 0) << light;
  }
}

TEST(PartMasks, GainLeavesABlackPatchAsItIs) {
  const cv::Mat black(60, 80, CV_8UC3, cv::Scalar::all(0));
  cv::Mat scaled;
  scaleToTemplateBrightness(black, partPicture(1.0), scaled);
  EXPECT_EQ(cv::norm(scaled, black, cv::NORM_INF), 0.0);
}

TEST(PartMasks, OutlineCoversThePartAndAMarginOnly) {
  const cv::Mat outline = partOutlineMask(partPicture(1.0));
  EXPECT_EQ(outline.at<uchar>(30, 40), 255);  // the printed mark inside the part
  EXPECT_EQ(outline.at<uchar>(10, 15), 255);  // the part's corner
  // The rectangle starts at x 15, and the two-pixel dilation reaches x 13 but not x 10.
  EXPECT_EQ(outline.at<uchar>(30, 13), 255);  // two pixels outside its left side
  EXPECT_EQ(outline.at<uchar>(30, 10), 0);    // the table
  EXPECT_EQ(outline.at<uchar>(2, 2), 0);
}

TEST(PartMasks, CareMaskIsThresholdedAndChecked) {
  cv::Mat drawn(4, 6, CV_8UC1, cv::Scalar(0));
  // 128 is the lowest gray kept and 127 the highest dropped.
  drawn.at<uchar>(1, 1) = 128;
  drawn.at<uchar>(1, 2) = 127;
  drawn.at<uchar>(2, 3) = 255;
  std::vector<uchar> png;
  cv::imencode(".png", drawn, png);
  const cv::Mat mask = decodeCareMask(png, "mask.png", cv::Size(6, 4));
  EXPECT_EQ(mask.at<uchar>(1, 1), 255);
  EXPECT_EQ(mask.at<uchar>(1, 2), 0);
  EXPECT_EQ(mask.at<uchar>(2, 3), 255);
  // Only the pixels at 128 and 255 survive.
  EXPECT_EQ(cv::countNonZero(mask), 2);

  try {
    decodeCareMask(png, "mask.png", cv::Size(7, 4));
    FAIL() << "a mask of another size was taken";
  } catch (const ProcedureError& error) {
    // The message names the path and the mask's own size, width first.
    EXPECT_NE(std::string(error.what()).find("mask.png: the care mask is 6x4"), std::string::npos);
  }
  const std::vector<uchar> text = {'n', 'o', 't'};
  // Three bytes of text do not decode as a picture.
  EXPECT_THROW(decodeCareMask(text, "mask.png", cv::Size(6, 4)), ProcedureError);
}

}  // namespace
}  // namespace tallen
