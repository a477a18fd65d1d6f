#pragma once

#include "demo/generator/capture.h"
#include "demo/generator/evaluation_part.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace demo {

// The ranges every shot of the evaluation set is drawn from.
constexpr double kMaxTiltDegrees = 10.0;
constexpr double kMaxShiftPixels = 40.0;  // along each axis, in 640-pixel-wide units
constexpr double kMaxLightDrift = 0.04;   // ± share of the nominal brightness
constexpr double kMinDefocusSigma = 0.5;
constexpr double kMaxDefocusSigma = 1.2;
constexpr int kMinJpegQuality = 90;
constexpr int kMaxJpegQuality = 95;

// Which folder of the set a picture belongs to.
enum class ShotRole { kModel, kGood, kBad };

// How many pictures a product gets: registered (model), good to test, defective to test (spread
// over the five defect kinds in turn).
struct EvaluationCounts {
  int model = 25;
  int good = 100;
  int bad = 150;
};

// A handful per class, for tests and quick demonstrations.
EvaluationCounts smallEvaluationCounts();

// One picture of the set: where it goes and everything needed to draw it again.
struct EvaluationShot {
  std::string stem;  // path under the product's folder without extension: "bad/spot/spot_03"
  ShotRole role = ShotRole::kGood;
  EvaluationProduct product = EvaluationProduct::kPlate;
  PlannedDefect defect;
  CaptureConditions capture;
  int jpegQuality = kMaxJpegQuality;
};

// Every shot of one product, model pictures first, then good, then bad; each drawn from its own
// generator seeded from `seed`, the product and its place, so a shot does not depend on the
// counts of the other classes. Throws std::invalid_argument for a negative count.
std::vector<EvaluationShot> planEvaluationSet(EvaluationProduct product,
                                              const EvaluationCounts& counts, std::uint64_t seed);

// A shot drawn: the 8-bit BGR picture and, for a defective one, its mask (CV_8U, same size,
// 255 where the defect changes the noise-free picture by at least half of its strongest
// change, 0 elsewhere); the mask is empty for a good shot. Same shot, same pixels.
struct RenderedShot {
  cv::Mat picture;
  cv::Mat defectMask;
};
RenderedShot renderEvaluationShot(const EvaluationShot& shot, cv::Size pictureSize);

}  // namespace demo
