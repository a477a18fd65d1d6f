#pragma once

// The live mask as a chain of library calls: what the fused pass of foreground.h is checked and
// timed against (tests and benchmarks only).

#include "fennock/core/foreground.h"

#include <opencv2/core.hpp>

namespace fennock::testing {

// The same live mask as computeLiveMask, into work.maskImage, computed the plain way: absolute
// difference, two saturating subtractions of `threshold`, gray, threshold at 0, 3x3 median.
// Uses work.diffImage and work.grayImage as scratch.
void computeLiveMaskPlain(const cv::Mat& frame, const cv::Mat& background, const cv::Mat& threshold,
                          WorkImages& work);

}  // namespace fennock::testing
