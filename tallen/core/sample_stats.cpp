/*
 * Folds one float colour sample into a per-pixel model kept as two 8-bit colour images: the mean
 * and a threshold of five standard deviations. Only these bytes persist between calls, so for n
 * above 1 the sums of the previous n - 1 samples are rebuilt from them. The new sample and its
 * square are then added, and the sums are divided by n. Passing buffers lets the work images be
 * reused across calls.
 */
#include "tallen/core/sample_stats.h"

#include "tallen/core/procedure_error.h"

#include <opencv2/imgproc.hpp>

namespace tallen {
namespace {

// 0.2 and 5.0 are inverses, converting between threshold and deviation; the exponent 0.5 is a
// square root.
constexpr double kThresholdToDeviation = 0.2;
constexpr double kDeviationToThreshold = 5.0;
constexpr double kDeviationExponent = 0.5;

// Checked before use because the steps that follow are elementwise and need matching type and
// size.
void requireModelImage(const cv::Mat& image, cv::Size size, const char* what) {
  if (image.type() != CV_8UC3 || image.size() != size) {
    throw ProcedureError(std::string(what) + " image must be 8-bit colour of the sample's size");
  }
}

}  // namespace

void accumulateSampleStats(int n, const cv::Mat& sample, cv::Mat& mean, cv::Mat& threshold,
                           SampleStatsBuffers* buffers) {
  // n is the 1-based number of the sample being added.
  if (n < 1) throw ProcedureError("sample number must be at least 1");
  if (sample.type() != CV_32FC3) throw ProcedureError("sample must be a float colour image");

  SampleStatsBuffers local;
  SampleStatsBuffers& work = buffers != nullptr ? *buffers : local;
  // Every step is elementwise, so the work images are overwritten in place.
  cv::Mat& sum = work.sum;
  cv::Mat& squareSum = work.squareSum;
  cv::Mat& floatMean = work.mean;
  cv::Mat& spread = work.spread;
  cv::Mat& square = work.square;
  // For the first sample the stored mean and threshold are ignored and may be empty.
  if (n == 1) {
    sum.create(sample.size(), CV_32FC3);
    sum.setTo(cv::Scalar::all(0));
    squareSum.create(sample.size(), CV_32FC3);
    squareSum.setTo(cv::Scalar::all(0));
  } else {
    requireModelImage(mean, sample.size(), "mean");
    requireModelImage(threshold, sample.size(), "threshold");
    // Rebuild the sums of the previous n - 1 samples from the stored mean and tolerance.
    const double previous = n - 1;
    // Example: n=2, stored mean 100, threshold 0, sample 110. This gives sum 100 and squareSum
    // 0+10000; after the new sample, 210 and 22100; halved, mean 105 and mean of squares 11050;
    // variance 25, deviation 5, threshold 25.
    mean.convertTo(floatMean, CV_32F, 1.0, 0.0);
    floatMean.convertTo(sum, CV_32F, previous, 0.0);
    threshold.convertTo(spread, CV_32F, 1.0, 0.0);
    spread.convertTo(spread, CV_32F, kThresholdToDeviation, 0.0);
    cv::multiply(spread, spread, spread, 1.0);
    cv::multiply(floatMean, floatMean, square, 1.0);
    cv::add(spread, square, squareSum);
    squareSum.convertTo(squareSum, CV_32F, previous, 0.0);
  }

  cv::accumulate(sample, sum);
  cv::accumulateSquare(sample, squareSum);

  const double r = 1.0 / n;
  sum.convertTo(floatMean, CV_32F, r, 0.0);
  // `spread` is free again once squareSum is rebuilt, so it is reused.
  cv::Mat& meanOfSquares = spread;
  squareSum.convertTo(meanOfSquares, CV_32F, r, 0.0);
  // Conversion to 8 bits rounds and saturates to 0..255.
  floatMean.convertTo(mean, CV_8U, 1.0, 0.0);

  cv::multiply(floatMean, floatMean, square, 1.0);
  cv::Mat& variance = meanOfSquares;
  cv::subtract(meanOfSquares, square, variance);
  // Rounding can leave a variance just below zero; its magnitude is raised, never a NaN.
  cv::absdiff(variance, cv::Scalar::all(0), variance);
  cv::pow(variance, kDeviationExponent, variance);
  variance.convertTo(threshold, CV_8U, kDeviationToThreshold, 0.0);
}

}  // namespace tallen
