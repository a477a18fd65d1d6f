/*
 * Plans and draws the pictures of the evaluation set for one product. planEvaluationSet lists
 * model shots, then good ones, then bad ones with the defect kinds taken in turn. Each shot gets
 * its own cv::RNG seed from shotSeed, built from the set seed, product, role, kind and number.
 * drawShot takes the capture conditions, the JPEG quality and the defect from that generator.
 * renderEvaluationShot draws the part at picture scale and passes it through the capture; for a
 * defective shot it renders the sound part the same way, and the mask comes from the difference.
 */
#include "demo/generator/evaluation_set.h"

#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <stdexcept>

namespace demo {
namespace {

// Part units are pixels of a picture this wide, so a 1280-pixel-wide picture draws the part at
// scale 2.
constexpr double kUnitWidth = 640.0;
// Below this the defect did not show at all: no mask rather than a mask of rounding noise.
constexpr double kVisibleChange = 0.5;

// One well-mixed 64-bit value per shot (splitmix64), so neighbouring places get unrelated draws.
std::uint64_t mix(std::uint64_t value) {
  value += 0x9e3779b97f4a7c15ULL;
  value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ULL;
  value = (value ^ (value >> 27)) * 0x94d049bb133111ebULL;
  return value ^ (value >> 31);
}

// Folds product, role, kind and number into the mixed seed one after another, so changing any one
// of them gives an unrelated generator.
std::uint64_t shotSeed(std::uint64_t seed, EvaluationProduct product, ShotRole role,
                       DefectKind kind, int index) {
  std::uint64_t value = mix(seed);
  for (std::uint64_t part : {static_cast<std::uint64_t>(product), static_cast<std::uint64_t>(role),
                             static_cast<std::uint64_t>(kind), static_cast<std::uint64_t>(index)}) {
    value = mix(value ^ part);
  }
  return value;
}

// Minimum width of the zero-padded number, taken from the class's count: 25 gives 2, 100 gives 3
// and 1000 gives 4, so names in a folder of up to 9999 pictures sort in shot order.
int digitsFor(int count) { return count >= 100 ? (count >= 1000 ? 4 : 3) : 2; }

std::string numbered(const std::string& name, int number, int count) {
  char text[16];
  // The * takes the width from the argument, so number 7 of 25 becomes "07".
  std::snprintf(text, sizeof text, "%0*d", digitsFor(count), number);
  return name + "_" + text;
}

// The draws below come in a fixed order: angle, shift, gain, defocus, noise seed, quality, then
// the defect. Reordering them changes every shot of a given seed.
EvaluationShot drawShot(EvaluationProduct product, ShotRole role, DefectKind kind,
                        std::uint64_t seed, std::string stem) {
  cv::RNG rng(seed);
  EvaluationShot shot;
  shot.stem = std::move(stem);
  shot.role = role;
  shot.product = product;
  CaptureConditions& c = shot.capture;
  c.angleDegrees = rng.uniform(-kMaxTiltDegrees, kMaxTiltDegrees);
  c.shift = {rng.uniform(-kMaxShiftPixels, kMaxShiftPixels),
             rng.uniform(-kMaxShiftPixels, kMaxShiftPixels)};
  c.lightGain = 1.0 + rng.uniform(-kMaxLightDrift, kMaxLightDrift);
  c.defocusSigma = rng.uniform(kMinDefocusSigma, kMaxDefocusSigma);
  // Two 32-bit draws make the 64-bit seed of the sensor noise.
  c.noiseSeed = rng.next() | (static_cast<std::uint64_t>(rng.next()) << 32);
  // The upper bound of cv::RNG::uniform is exclusive, so the + 1 lets 95 occur: six qualities, 90
  // to 95.
  shot.jpegQuality = rng.uniform(kMinJpegQuality, kMaxJpegQuality + 1);
  shot.defect = randomDefect(product, kind, rng);
  return shot;
}

}  // namespace

EvaluationCounts smallEvaluationCounts() { return {5, 5, 10}; }

std::vector<EvaluationShot> planEvaluationSet(EvaluationProduct product,
                                              const EvaluationCounts& counts, std::uint64_t seed) {
  if (counts.model < 0 || counts.good < 0 || counts.bad < 0) {
    throw std::invalid_argument("picture counts must not be negative");
  }
  std::vector<EvaluationShot> shots;
  for (int i = 0; i < counts.model; ++i) {
    shots.push_back(drawShot(product, ShotRole::kModel, DefectKind::kNone,
                             shotSeed(seed, product, ShotRole::kModel, DefectKind::kNone, i),
                             "model/" + numbered("good", i + 1, counts.model)));
  }
  for (int i = 0; i < counts.good; ++i) {
    shots.push_back(drawShot(product, ShotRole::kGood, DefectKind::kNone,
                             shotSeed(seed, product, ShotRole::kGood, DefectKind::kNone, i),
                             "good/" + numbered("good", i + 1, counts.good)));
  }
  const std::vector<DefectKind>& kinds = allDefectKinds();
  const int kindCount = static_cast<int>(kinds.size());
  for (int i = 0; i < counts.bad; ++i) {
    const DefectKind kind = kinds[i % kindCount];
    // The count of the most numerous kind, used for the number's width: 7 bad shots give (7 + 4) /
    // 5 = 2, and 150 give 30.
    const int perKind = (counts.bad + kindCount - 1) / kindCount;
    const std::string name = defectKindName(kind);
    // Only the number within the kind, i / kindCount, goes into the seed, so scratch 1 is the same
    // shot whatever counts.bad is.
    shots.push_back(drawShot(product, ShotRole::kBad, kind,
                             shotSeed(seed, product, ShotRole::kBad, kind, i / kindCount),
                             "bad/" + name + "/" + numbered(name, i / kindCount + 1, perKind)));
  }
  return shots;
}

RenderedShot renderEvaluationShot(const EvaluationShot& shot, cv::Size pictureSize) {
  if (pictureSize.width <= 0 || pictureSize.height <= 0) {
    throw std::invalid_argument("picture size must be positive");
  }
  const double scale = pictureSize.width / kUnitWidth;
  const cv::Mat scene =
      formScene(drawEvaluationPart(shot.product, shot.defect, scale), shot.capture, pictureSize);
  RenderedShot rendered;
  rendered.picture = exposeSensor(scene, shot.capture.noiseSeed);
  if (shot.defect.kind == DefectKind::kNone) return rendered;

  // The same capture of the sound part: what the defect changed, and by how much.
  const cv::Mat sound =
      formScene(drawEvaluationPart(shot.product, PlannedDefect{}, scale), shot.capture, pictureSize);
  cv::Mat change;
  cv::absdiff(scene, sound, change);
  double strongest = 0.0;
  cv::minMaxLoc(change, nullptr, &strongest);
  rendered.defectMask = cv::Mat::zeros(pictureSize, CV_8U);
  // If the strongest change is below kVisibleChange, the mask stays all zero but is not empty.
  // Otherwise the threshold is half the strongest change: with a strongest change of 40, pixels
  // changed by 20 or more are marked.
  if (strongest >= kVisibleChange) rendered.defectMask.setTo(255, change >= strongest / 2.0);
  return rendered;
}

}  // namespace demo
