/*
 * Derives masks and brightness corrections from the template. partOutlineMask fills and widens the
 * template's bright area. decodeCareMask checks a drawn picture and turns it into a binary mask.
 * scaleToTemplateBrightness rescales a patch so that its mean over the template's bright area
 * matches the template's own.
 */
#include "tallen/core/part_masks.h"

#include "tallen/core/bright_mask.h"
#include "tallen/core/procedure_error.h"
#include "tallen/core/size_text.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace tallen {
namespace {

constexpr int kOutlineMargin = 2;
constexpr double kCareLevel = 128.0;

double meanOverMask(const cv::Mat& image, const cv::Mat& mask) {
  const cv::Scalar m = cv::mean(image, mask);
  // The first three channel means averaged into one brightness level.
  return (m[0] + m[1] + m[2]) / 3.0;
}

}  // namespace

cv::Mat partOutlineMask(const cv::Mat& templ) {
  // Filled, so that dark printing on the part (where a missing mark shows) stays inside.
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(brightMask(templ), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  cv::Mat outline = cv::Mat::zeros(templ.size(), CV_8UC1);
  cv::drawContours(outline, contours, -1, cv::Scalar(255), cv::FILLED);
  const cv::Mat kernel = cv::getStructuringElement(
      cv::MORPH_ELLIPSE, cv::Size(2 * kOutlineMargin + 1, 2 * kOutlineMargin + 1));
  // An elliptic 5x5 kernel widens the filled outline by kOutlineMargin, two pixels, in every
  // direction.
  cv::dilate(outline, outline, kernel);
  return outline;
}

cv::Mat decodeCareMask(const std::vector<uchar>& bytes, const std::string& path, cv::Size size) {
  cv::Mat gray;
  try {
    gray = cv::imdecode(bytes, cv::IMREAD_GRAYSCALE);
  } catch (const cv::Exception&) {
    // A decoder exception is treated like an empty result, so both end in the same ProcedureError.
    gray.release();
  }
  if (gray.empty()) {
    throw ProcedureError(path + ": the care mask is not a picture (give a black-and-white PNG)");
  }
  if (gray.size() != size) {
    throw ProcedureError(path + ": the care mask is " + sizeText(gray.size()) +
                          ", the template " + sizeText(size) + " (draw it at the template size)");
  }
  cv::Mat mask;
  // THRESH_BINARY keeps values strictly above 127, so 128 becomes 255 and 127 becomes 0.
  cv::threshold(gray, mask, kCareLevel - 1.0, 255, cv::THRESH_BINARY);
  return mask;
}

void scaleToTemplateBrightness(const cv::Mat& patch, const cv::Mat& templ, cv::Mat& scaled) {
  const cv::Mat part = brightMask(templ);
  const double patchMean = meanOverMask(patch, part);
  // Without a bright part, or with a patch black over it, there is no factor to compute, so the
  // patch is copied as it is.
  if (cv::countNonZero(part) == 0 || patchMean <= 0.0) {
    patch.copyTo(scaled);
    return;
  }
  // With a template mean of 170 and a patch mean of 177 the factor is about 0.96, and convertTo
  // rounds and saturates each channel to 0-255.
  patch.convertTo(scaled, CV_8U, meanOverMask(templ, part) / patchMean);
}

}  // namespace tallen
