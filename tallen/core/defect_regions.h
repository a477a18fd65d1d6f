#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace tallen {

// Whether a region's pixels are brighter or darker than the model's mean.
enum class RegionPolarity { kBright, kDark, kMixed };

// "bright", "dark", "mixed".
const char* polarityText(RegionPolarity polarity);

// One 8-connected group of marked pixels of a defect mask, in patch pixels.
struct DefectRegion {
  cv::Rect box;
  int area = 0;            // marked pixels
  cv::Point2d centroid;    // mean of the pixel positions
  RegionPolarity polarity = RegionPolarity::kMixed;
  int excess = 0;          // largest gray excess over the tolerance in the region, grey levels
};

// The 8-connected regions of `defects` (CV_8UC1, non-zero marked), largest first (ties: top to
// bottom, then left to right). `patch`, `mean` and `tolerance` (CV_8UC3, the mask's size) give
// each region's polarity (at least 90 % of its pixels brighter than the mean in gray: bright; at
// least 90 % darker: dark; else mixed) and its excess: the gray of max(0, |patch - mean| -
// tolerance) per channel, as the defect map marks it.
std::vector<DefectRegion> findDefectRegions(const cv::Mat& defects, const cv::Mat& patch,
                                            const cv::Mat& mean, const cv::Mat& tolerance);

// Pixels of the largest 8-connected region of 255 in `defectMask` (8-bit, one channel); 0 when
// there is none. What findDefectRegions(...).front().area gives, without the regions' other
// measures, for an evaluation that compares one patch under many settings.
int largestRegionArea(const cv::Mat& defectMask);

}  // namespace tallen
