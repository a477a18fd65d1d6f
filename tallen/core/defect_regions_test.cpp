/*
 * Checks findDefectRegions on a 40x30 scene whose patch equals the mean except where it is marked:
 * no marks give no regions; boxes, areas, centroids, polarity, excess and order match
 * hand-computed values; diagonal neighbours join; and an even bright and dark split is mixed.
 */
#include "tallen/core/defect_regions.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

namespace tallen {
namespace {

const cv::Size kSize(40, 30);

struct Scene {
  // Each test gets a fresh scene with an empty mask and with patch and mean both at 100, so
  // unmarked pixels differ by nothing.
  cv::Mat mask = cv::Mat::zeros(kSize, CV_8UC1);
  cv::Mat patch = cv::Mat(kSize, CV_8UC3, cv::Scalar::all(100));
  cv::Mat mean = cv::Mat(kSize, CV_8UC3, cv::Scalar::all(100));
  cv::Mat tolerance = cv::Mat(kSize, CV_8UC3, cv::Scalar::all(10));

  // Marks `area` and sets the patch there to `level` (mean 100, tolerance 10).
  void mark(const cv::Rect& area, int level) {
    mask(area).setTo(255);
    patch(area).setTo(cv::Scalar::all(level));
  }
};

TEST(DefectRegions, NoMarksNoRegions) {
  const Scene scene;
  EXPECT_TRUE(findDefectRegions(scene.mask, scene.patch, scene.mean, scene.tolerance).empty());
}

TEST(DefectRegions, BoxesAreasPolarityAndExcessLargestFirst) {
  Scene scene;
  scene.mark(cv::Rect(2, 3, 4, 2), 150);    // bright: excess 50 - 10 = 40
  // 30 pixels over x 20 to 24 and y 10 to 15, so the centroid is (22, 12.5) and this region sorts
  // first, ahead of the regions of 8 and 1.
  scene.mark(cv::Rect(20, 10, 5, 6), 30);   // dark: excess 70 - 10 = 60
  // At the mean the excess is max(0, 0 - 10) = 0, and no pixel is brighter or darker.
  scene.mark(cv::Rect(30, 25, 1, 1), 100);  // marked but at the mean: neither sign
  const std::vector<DefectRegion> regions =
      findDefectRegions(scene.mask, scene.patch, scene.mean, scene.tolerance);
  ASSERT_EQ(regions.size(), 3u);
  EXPECT_EQ(regions[0].box, cv::Rect(20, 10, 5, 6));
  EXPECT_EQ(regions[0].area, 30);
  EXPECT_EQ(regions[0].polarity, RegionPolarity::kDark);
  EXPECT_EQ(regions[0].excess, 60);
  EXPECT_DOUBLE_EQ(regions[0].centroid.x, 22.0);
  EXPECT_DOUBLE_EQ(regions[0].centroid.y, 12.5);
  EXPECT_EQ(regions[1].box, cv::Rect(2, 3, 4, 2));
  EXPECT_EQ(regions[1].polarity, RegionPolarity::kBright);
  EXPECT_EQ(regions[1].excess, 40);
  EXPECT_EQ(regions[2].area, 1);
  EXPECT_EQ(regions[2].polarity, RegionPolarity::kMixed);
  EXPECT_EQ(regions[2].excess, 0);
}

TEST(DefectRegions, DiagonalNeighboursAreOneRegion) {
  Scene scene;
  scene.mark(cv::Rect(5, 5, 1, 1), 150);
  // (5, 5) and (6, 6) touch only at a corner, which 8-connectivity joins.
  scene.mark(cv::Rect(6, 6, 1, 1), 150);
  const std::vector<DefectRegion> regions =
      findDefectRegions(scene.mask, scene.patch, scene.mean, scene.tolerance);
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(regions[0].box, cv::Rect(5, 5, 2, 2));
  EXPECT_EQ(regions[0].area, 2);
}

TEST(DefectRegions, HalfBrightHalfDarkIsMixed) {
  Scene scene;
  scene.mark(cv::Rect(10, 10, 2, 1), 150);
  // 2 of 4 pixels brighter is well below the 90 % either sign needs.
  scene.mark(cv::Rect(12, 10, 2, 1), 40);
  const std::vector<DefectRegion> regions =
      findDefectRegions(scene.mask, scene.patch, scene.mean, scene.tolerance);
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(regions[0].polarity, RegionPolarity::kMixed);
  EXPECT_EQ(regions[0].excess, 50);  // |40 - 100| - 10
  EXPECT_STREQ(polarityText(regions[0].polarity), "mixed");
}

}  // namespace
}  // namespace tallen
