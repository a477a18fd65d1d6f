/*
 * Builds the binary defect mask of a patch: effectiveTolerance scales and widens the stored
 * threshold into a tolerance, computeDefectMap marks where the gray of the per-channel excess over
 * it is non-zero, and markDefects keeps only the marks inside the optional care and outline masks.
 */
#include "tallen/core/defect_map.h"

#include "tallen/core/model_settings.h"

#include <opencv2/imgproc.hpp>

namespace tallen {
namespace {

constexpr int kMedianAperture = 3;

}  // namespace

void computeDefectMap(const cv::Mat& patch, const cv::Mat& mean, const cv::Mat& threshold,
                      cv::Mat& defects, bool median) {
  cv::Mat excess;
  cv::absdiff(patch, mean, excess);
  // 8-bit subtraction saturates, so a difference inside the tolerance gives an excess of 0 rather
  // than a negative one.
  cv::subtract(excess, threshold, excess);
  cv::cvtColor(excess, defects, cv::COLOR_BGR2GRAY);
  cv::threshold(defects, defects, 0, 255, cv::THRESH_BINARY);
  if (median) cv::medianBlur(defects, defects, kMedianAperture);
}

void markDefects(const cv::Mat& patch, const cv::Mat& mean, const cv::Mat& tolerance,
                 const cv::Mat& care, const cv::Mat& outline, bool median, cv::Mat& defects) {
  computeDefectMap(patch, mean, tolerance, defects, median);
  if (!care.empty()) cv::bitwise_and(defects, care, defects);
  if (!outline.empty()) cv::bitwise_and(defects, outline, defects);
}

void effectiveTolerance(const cv::Mat& threshold, double sigma, int widen, cv::Mat& tolerance) {
  if (sigma == kStoredSigma) {
    threshold.copyTo(tolerance);
  } else {
    threshold.convertTo(tolerance, CV_8U, sigma / kStoredSigma);
  }
  if (widen > 0) {
    const cv::Mat kernel =
        cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * widen + 1, 2 * widen + 1));
    // The replicated border makes the widening at the edges a maximum over the clipped window
    // alone.
    cv::dilate(tolerance, tolerance, kernel, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
  }
}

}  // namespace tallen
