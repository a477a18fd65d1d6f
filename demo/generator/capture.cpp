#include "demo/generator/capture.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace demo {
namespace {

constexpr double kUnitWidth = 640.0;
constexpr float kTable = 32.0f;
// The lamp stands to the left and a little above: the scene darkens by this share across it.
constexpr double kLampFalloffX = 0.08;
constexpr double kLampFalloffY = 0.04;
// A neutral grey part under a slightly warm lamp.
const cv::Scalar kTint(0.95, 1.0, 1.04);
// Noise variance = read variance + shot factor × signal, in grey levels.
constexpr double kReadNoiseVariance = 4.0;
constexpr double kShotNoiseFactor = 0.02;

cv::Mat lampField(cv::Size size) {
  cv::Mat across(1, size.width, CV_32F);
  for (int x = 0; x < size.width; ++x) {
    across.at<float>(x) = static_cast<float>(-kLampFalloffX * (x - size.width / 2.0) / size.width);
  }
  cv::Mat down(size.height, 1, CV_32F);
  for (int y = 0; y < size.height; ++y) {
    down.at<float>(y) = static_cast<float>(-kLampFalloffY * (y - size.height / 2.0) / size.height);
  }
  return 1.0 + cv::repeat(across, size.height, 1) + cv::repeat(down, 1, size.width);
}

}  // namespace

cv::Point2d partCentreInPicture(const CaptureConditions& conditions, cv::Size pictureSize) {
  const double s = pictureSize.width / kUnitWidth;
  return {pictureSize.width / 2.0 + conditions.shift.x * s,
          pictureSize.height / 2.0 + conditions.shift.y * s};
}

cv::Mat formScene(const PartLayers& part, const CaptureConditions& conditions,
                  cv::Size pictureSize) {
  if (part.intensity.empty() || part.intensity.size() != part.coverage.size()) {
    throw std::invalid_argument("part layers missing or of different sizes");
  }
  const cv::Point2d canvasCentre(part.intensity.cols / 2.0, part.intensity.rows / 2.0);
  cv::Mat transform = cv::getRotationMatrix2D(canvasCentre, conditions.angleDegrees, 1.0);
  const cv::Point2d centre = partCentreInPicture(conditions, pictureSize);
  transform.at<double>(0, 2) += centre.x - canvasCentre.x;
  transform.at<double>(1, 2) += centre.y - canvasCentre.y;
  cv::Mat intensity;
  cv::Mat coverage;
  cv::warpAffine(part.intensity, intensity, transform, pictureSize, cv::INTER_LINEAR,
                 cv::BORDER_CONSTANT, 0);
  cv::warpAffine(part.coverage, coverage, transform, pictureSize, cv::INTER_LINEAR,
                 cv::BORDER_CONSTANT, 0);
  cv::Mat table;
  coverage.convertTo(table, CV_32F, -kTable, kTable);  // the table shows where the part does not
  cv::Mat scene = intensity + table;
  cv::multiply(scene, lampField(pictureSize), scene, conditions.lightGain);
  if (conditions.defocusSigma > 0.0) {
    const double sigma = conditions.defocusSigma * pictureSize.width / kUnitWidth;
    cv::GaussianBlur(scene, scene, cv::Size(), sigma, sigma, cv::BORDER_REPLICATE);
  }
  return scene;
}

cv::Mat exposeSensor(const cv::Mat& scene, std::uint64_t noiseSeed) {
  if (scene.empty() || scene.type() != CV_32F) {
    throw std::invalid_argument("scene must be a non-empty single-channel float picture");
  }
  // The noise follows the scene's light; the tint moves it by a few per cent at most.
  cv::Mat deviation;
  cv::max(scene, 0.0, deviation);
  deviation.convertTo(deviation, CV_32F, kShotNoiseFactor, kReadNoiseVariance);
  cv::sqrt(deviation, deviation);
  cv::RNG rng(noiseSeed);
  cv::Mat noise(scene.size(), CV_32F);
  std::vector<cv::Mat> channels(3);
  for (int c = 0; c < 3; ++c) {
    rng.fill(noise, cv::RNG::NORMAL, 0.0, 1.0);
    const cv::Mat exposed = scene * kTint[c] + noise.mul(deviation);
    exposed.convertTo(channels[c], CV_8U);
  }
  cv::Mat picture;
  cv::merge(channels, picture);
  return picture;
}

}  // namespace demo
