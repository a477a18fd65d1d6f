#pragma once

#include <opencv2/core.hpp>

namespace tallen {

// Marks the pixels of `patch` whose colour lies outside the model's tolerance: per channel
// max(0, |patch - mean| - threshold), then gray, 255 where the gray excess is at least 1, then a
// 3x3 median (unless `median` is false). All inputs are CV_8UC3 of one size; `defects` becomes
// CV_8UC1 of that size.
void computeDefectMap(const cv::Mat& patch, const cv::Mat& mean, const cv::Mat& threshold,
                      cv::Mat& defects, bool median = true);

// The tolerance an inspection compares with: the stored five-sigma `threshold` scaled by
// sigma / 5 (rounded, saturated), then widened by a (2 widen + 1) square maximum filter per
// channel. CV_8UC3 of the threshold's size.
void effectiveTolerance(const cv::Mat& threshold, double sigma, int widen, cv::Mat& tolerance);

// The marks that count: the defect map (median optional), then only what lies inside `care`
// and `outline` where those are given (CV_8UC1, 255 inside; empty: no restriction). With no
// restriction and the median on this is computeDefectMap exactly.
void markDefects(const cv::Mat& patch, const cv::Mat& mean, const cv::Mat& tolerance,
                 const cv::Mat& care, const cv::Mat& outline, bool median, cv::Mat& defects);

}  // namespace tallen
