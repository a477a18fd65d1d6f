/*
 * Straightens a picture by the longest straight edge of its bright area. alignOrientation builds
 * the bright mask and takes Canny edges of it. It finds probabilistic Hough segments, picks the
 * longest with findLongestSegment and converts its angle with rotationAngleFor. It then turns the
 * source about the mask's centroid with turnAboutCentre. longSideTurn derives the same kind of
 * turn from the minimum-area rectangle of the largest blob instead of Hough segments, and
 * AlignmentBuffers lets repeated calls reuse their work images.
 */
#include "tallen/core/orientation.h"

#include "tallen/core/bright_mask.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace tallen {
namespace {

constexpr char kSourceWindow[] = "ソースイメージ";
// Canny hysteresis thresholds, then Hough at one-pixel and one-degree resolution with 50 votes,
// segments of at least 50 pixels and gaps up to 10 bridged.
constexpr double kCannyLow = 50.0;
constexpr double kCannyHigh = 80.0;
constexpr int kCannyAperture = 3;
constexpr double kHoughRho = 1.0;
constexpr double kHoughTheta = CV_PI / 180.0;
constexpr int kHoughVotes = 50;
constexpr double kMinSegmentLength = 50.0;
constexpr double kMaxSegmentGap = 10.0;

}  // namespace

cv::Point2f brightCentroid(const cv::Mat& mask) {
  const cv::Moments m = cv::moments(mask, false);
  // No bright pixel: there are no edges either, so the turn is 0 and any centre will do.
  if (m.m00 == 0.0) return cv::Point2f(mask.cols / 2.0f, mask.rows / 2.0f);
  // First-order moments over the zeroth: m10/m00 is the mean x of the mask's pixels and m01/m00
  // the mean y.
  return cv::Point2f(static_cast<float>(m.m10 / m.m00), static_cast<float>(m.m01 / m.m00));
}

LongestSegment findLongestSegment(const std::vector<cv::Vec4i>& segments, std::FILE* trace) {
  LongestSegment longest;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const cv::Vec4i& s = segments[i];
    const double dx = static_cast<double>(s[2]) - s[0];
    const double dy = static_cast<double>(s[3]) - s[1];
    const double length = std::sqrt(std::pow(dy, 2.0) + std::pow(dx, 2.0));
    // Degrees from -180 to 180 with y pointing down; (0,0) to (50,50) gives 45.
    const double angle = std::atan2(dy, dx) / CV_PI * 180.0;
    // With >= a later segment of equal length replaces the earlier one, and since longest starts
    // at length 0 the first segment is always taken.
    if (length >= longest.length) {
      longest.found = true;
      longest.length = length;
      longest.angle = angle;
    }
    if (trace != nullptr) std::fprintf(trace, "%d,%lf,%lf\n", static_cast<int>(i), angle, length);
  }
  return longest;
}

double rotationAngleFor(const LongestSegment& longest) {
  if (!longest.found) return 0.0;
  const double a = longest.angle;
  // A negative angle turns by 90 more: -45 gives 45. Zero and positive angles turn back by 90
  // minus the angle: 45 gives -45, 90 gives 0, 180 gives 90.
  if (a < 0.0) return a + 90.0;
  return -(90.0 - a);
}

void alignOrientation(const cv::Mat& source, cv::Mat& destination, ImageViewer& viewer,
                      std::FILE* trace, AlignmentBuffers* buffers) {
  AlignmentBuffers local;
  AlignmentBuffers& work = buffers != nullptr ? *buffers : local;
  // A reference to the buffer's mask, which brightMask fills on the next line.
  const cv::Mat& bright = work.bright;
  brightMask(source, work.gray, work.bright);
  // The edges overwrite the gray buffer, which is no longer needed once the mask is made.
  cv::Mat& edges = work.gray;
  cv::Canny(bright, edges, kCannyLow, kCannyHigh, kCannyAperture);
  std::vector<cv::Vec4i> segments;
  cv::HoughLinesP(edges, segments, kHoughRho, kHoughTheta, kHoughVotes, kMinSegmentLength,
                  kMaxSegmentGap);
  const LongestSegment longest = findLongestSegment(segments, trace);

  work.angle = rotationAngleFor(longest);
  // With no segment the source is copied exactly, so destination still gets the source's size and
  // type.
  if (!longest.found) {
    source.copyTo(destination);
  } else {
    turnAboutCentre(source, brightCentroid(bright), work.angle, destination, work.transform);
  }
  viewer.show(kSourceWindow, source);
}

void turnAboutCentre(const cv::Mat& source, cv::Point2f centre, double angle,
                     cv::Mat& destination, cv::Mat& transform) {
  // The transform is single precision; warping with the doubles would move pixels.
  cv::getRotationMatrix2D(centre, angle, 1.0).convertTo(transform, CV_32F);
  cv::warpAffine(source, destination, transform, source.size(), cv::INTER_LINEAR,
                 cv::BORDER_CONSTANT, cv::Scalar(0, 0, 0, 0));
}

std::optional<double> longSideTurn(const cv::Mat& bright) {
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(bright, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  const std::vector<cv::Point>* largest = nullptr;
  double largestArea = 0.0;
  for (const std::vector<cv::Point>& contour : contours) {
    const double area = cv::contourArea(contour);
    // The null test makes the first contour win even at zero area; a later one replaces it only
    // when strictly larger.
    if (largest == nullptr || area > largestArea) {
      largest = &contour;
      largestArea = area;
    }
  }
  if (largest == nullptr) return std::nullopt;
  cv::Point2f corners[4];
  cv::minAreaRect(*largest).points(corners);
  // Two adjacent sides of the rectangle; the longer one by squared length is the long side, and
  // the first wins a tie.
  const cv::Point2f first = corners[1] - corners[0];
  const cv::Point2f second = corners[2] - corners[1];
  const cv::Point2f side = first.dot(first) >= second.dot(second) ? first : second;
  LongestSegment segment;
  segment.found = true;
  segment.angle = std::atan2(side.y, side.x) / CV_PI * 180.0;
  // The long side goes through the same rule as a Hough segment, so both kinds of turn share sign
  // and range.
  return rotationAngleFor(segment);
}

}  // namespace tallen
