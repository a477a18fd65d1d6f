/*
 * Names overlay files and paints them. The result is a copy of the patch with each region's box
 * drawn just outside it, then every mask pixel equal to 255 set to red.
 */
#include "tallen/cli/overlay_file.h"

#include <opencv2/imgproc.hpp>

#include <filesystem>

namespace tallen {
namespace {

constexpr char kOverlaySuffix[] = "_overlay.png";
const cv::Vec3b kRed(0, 0, 255);
constexpr int kDefective = 255;

}  // namespace

std::string overlayFileName(const std::string& imagePath) {
  return std::filesystem::path(imagePath).stem().string() + kOverlaySuffix;
}

cv::Mat paintDefects(const cv::Mat& patch, const cv::Mat& defectMask,
                     const std::vector<DefectRegion>& regions) {
  CV_Assert(patch.type() == CV_8UC3 && defectMask.type() == CV_8UC1);
  CV_Assert(patch.size() == defectMask.size());
  cv::Mat overlay = patch.clone();
  // Boxes first, so that red stays exactly the defective pixels.
  for (const DefectRegion& region : regions) {
    // Grows the box by one pixel on each side: a 3x3 box at (5, 5) is outlined from (4, 4) to (8,
    // 8).
    const cv::Rect around(region.box.x - 1, region.box.y - 1, region.box.width + 2,
                          region.box.height + 2);
    cv::rectangle(overlay, around, cv::Scalar(kRegionBoxColour), 1, cv::LINE_8);
  }
  overlay.setTo(cv::Scalar(kRed), defectMask == kDefective);
  return overlay;
}

}  // namespace tallen
