/*
 * Builds the reference live mask from separate OpenCV calls, reusing the caller's WorkImages
 * buffers.
 */
#include "fennock/core/plain_live_mask.h"

#include <opencv2/imgproc.hpp>

namespace fennock::testing {
namespace {

constexpr int kMedianAperture = 3;
constexpr double kMaskValue = 255.0;

}  // namespace

void computeLiveMaskPlain(const cv::Mat& frame, const cv::Mat& background, const cv::Mat& threshold,
                          WorkImages& work) {
  cv::absdiff(frame, background, work.diffImage);
  // Two saturating subtractions clear any 8-bit channel whose difference is at most twice the
  // threshold: a difference of 25 with threshold 10 leaves 5.
  cv::subtract(work.diffImage, threshold, work.diffImage);
  cv::subtract(work.diffImage, threshold, work.diffImage);
  cv::cvtColor(work.diffImage, work.grayImage, cv::COLOR_BGR2GRAY);
  cv::threshold(work.grayImage, work.maskImage, 0, kMaskValue, cv::THRESH_BINARY);
  cv::medianBlur(work.maskImage, work.maskImage, kMedianAperture);
}

}  // namespace fennock::testing
