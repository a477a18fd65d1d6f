/*
 * Groups the marks of a defect mask into 8-connected regions and measures each one: the component
 * pass gives boxes, areas and centroids, one pass over the pixels counts brighter and darker gray
 * levels and the largest gray excess per label, and the regions are then sorted by size.
 * largestRegionArea runs the component pass alone.
 */
#include "tallen/core/defect_regions.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace tallen {
namespace {

constexpr int kConnectivity = 8;
// A share this large of one sign makes a region bright or dark; noise at its rim may not.
constexpr double kPolarityShare = 0.9;

}  // namespace

const char* polarityText(RegionPolarity polarity) {
  switch (polarity) {
    case RegionPolarity::kBright:
      return "bright";
    case RegionPolarity::kDark:
      return "dark";
    case RegionPolarity::kMixed:
      return "mixed";
  }
  // Reached only for a value outside the three enumerators.
  return "?";
}

std::vector<DefectRegion> findDefectRegions(const cv::Mat& defects, const cv::Mat& patch,
                                            const cv::Mat& mean, const cv::Mat& tolerance) {
  CV_Assert(defects.type() == CV_8UC1);
  CV_Assert(patch.size() == defects.size() && mean.size() == defects.size() &&
            tolerance.size() == defects.size());
  cv::Mat labels, stats, centroids;
  const int count =
      cv::connectedComponentsWithStats(defects, labels, stats, centroids, kConnectivity, CV_32S);
  // Label 0 is the background, so a count of 1 means there are no marks.
  if (count <= 1) return {};

  cv::Mat patchGray, meanGray, excess, excessGray;
  cv::cvtColor(patch, patchGray, cv::COLOR_BGR2GRAY);
  cv::cvtColor(mean, meanGray, cv::COLOR_BGR2GRAY);
  cv::absdiff(patch, mean, excess);
  cv::subtract(excess, tolerance, excess);
  // The same saturated excess and gray conversion as computeDefectMap, so the excess is on the
  // scale that map thresholds.
  cv::cvtColor(excess, excessGray, cv::COLOR_BGR2GRAY);

  std::vector<int> brighter(count, 0), darker(count, 0), largest(count, 0);
  for (int y = 0; y < labels.rows; ++y) {
    const int* label = labels.ptr<int>(y);
    const uchar* p = patchGray.ptr<uchar>(y);
    const uchar* m = meanGray.ptr<uchar>(y);
    const uchar* e = excessGray.ptr<uchar>(y);
    for (int x = 0; x < labels.cols; ++x) {
      const int l = label[x];
      if (l == 0) continue;
      // Gray levels equal to the mean count toward neither sign, so such pixels pull a region
      // toward mixed.
      if (p[x] > m[x]) ++brighter[l];
      if (p[x] < m[x]) ++darker[l];
      largest[l] = std::max<int>(largest[l], e[x]);
    }
  }

  std::vector<DefectRegion> regions;
  regions.reserve(count - 1);
  for (int l = 1; l < count; ++l) {
    DefectRegion region;
    region.box = cv::Rect(stats.at<int>(l, cv::CC_STAT_LEFT), stats.at<int>(l, cv::CC_STAT_TOP),
                          stats.at<int>(l, cv::CC_STAT_WIDTH), stats.at<int>(l, cv::CC_STAT_HEIGHT));
    region.area = stats.at<int>(l, cv::CC_STAT_AREA);
    region.centroid = cv::Point2d(centroids.at<double>(l, 0), centroids.at<double>(l, 1));
    // For example, 10 pixels with 9 brighter gives 9 >= 0.9 × 10, so bright; with 8 brighter and 2
    // darker neither count reaches 9, and the default kMixed stays.
    if (brighter[l] >= kPolarityShare * region.area) {
      region.polarity = RegionPolarity::kBright;
    } else if (darker[l] >= kPolarityShare * region.area) {
      region.polarity = RegionPolarity::kDark;
    }
    region.excess = largest[l];
    regions.push_back(region);
  }
  // stable_sort keeps label order for any regions that all three keys leave tied.
  std::stable_sort(regions.begin(), regions.end(), [](const DefectRegion& a, const DefectRegion& b) {
    if (a.area != b.area) return a.area > b.area;
    if (a.box.y != b.box.y) return a.box.y < b.box.y;
    return a.box.x < b.box.x;
  });
  return regions;
}

int largestRegionArea(const cv::Mat& defectMask) {
  CV_Assert(defectMask.type() == CV_8UC1);
  cv::Mat labels, stats, centroids;
  // Only pixels equal to 255 count here, whereas findDefectRegions takes any non-zero pixel.
  const int count = cv::connectedComponentsWithStats(defectMask == 255, labels, stats, centroids,
                                                     kConnectivity, CV_32S);
  int largest = 0;
  // Label 0 is the background.
  for (int label = 1; label < count; ++label) {
    largest = std::max(largest, stats.at<int>(label, cv::CC_STAT_AREA));
  }
  return largest;
}

}  // namespace tallen
