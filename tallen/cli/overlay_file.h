#pragma once

#include "tallen/core/defect_regions.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace tallen {

// "<stem>_overlay.png" for the picture at `imagePath` (directories and extension dropped).
std::string overlayFileName(const std::string& imagePath);

// The aligned 8-bit BGR `patch` with every pixel where `defectMask` (the unmarked 8-bit one-channel
// defect map of the same size) is 255 painted pure red (0, 0, 255), and each region's box drawn
// one pixel outside it in yellow (0, 255, 255) where it is not red; the others as in the patch.
cv::Mat paintDefects(const cv::Mat& patch, const cv::Mat& defectMask,
                     const std::vector<DefectRegion>& regions = {});

// The colour of the region boxes on an overlay.
inline const cv::Vec3b kRegionBoxColour(0, 255, 255);

// The label of an overlay in writePngFile's messages.
inline const char kOverlayLabel[] = "overlay";

}  // namespace tallen
