#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace demo {

// The products of the evaluation set. The plate stands upright (its longest edge vertical) and is
// not point-symmetric: a chamfered corner, holes at one end and a label at the other. The bar lies
// lengthwise (its longest edges horizontal) and is not point-symmetric either: a chamfered square
// end with its holes, a plain round end, an arrow printed pointing right.
enum class EvaluationProduct { kPlate, kBar };

// What is wrong with a product. Every kind but kNone changes the part somewhere the mask shows.
enum class DefectKind { kNone, kScratch, kSpot, kMissing, kStain, kChip };

const std::vector<EvaluationProduct>& allEvaluationProducts();
// The five defect kinds, in the order their folders and the round-robin of bad pictures use.
const std::vector<DefectKind>& allDefectKinds();
std::string productName(EvaluationProduct product);
std::string defectKindName(DefectKind kind);
std::optional<EvaluationProduct> productNamed(const std::string& name);

// The product's bounding box when upright, in pixels of a 640-pixel-wide picture.
cv::Size2d partSize(EvaluationProduct product);

// The template size (W×H) that holds the part, stood with its longest edge vertical as the
// orientation step leaves it, with a margin, in a picture of `pictureSize`.
cv::Size evaluationTemplateSize(EvaluationProduct product, cv::Size pictureSize);

// One defect on the upright part. Positions are in part coordinates: pixels of a 640-pixel-wide
// picture from the top-left corner of the part's bounding box.
struct PlannedDefect {
  DefectKind kind = DefectKind::kNone;
  cv::Point2d centre;
  double length = 0.0;        // scratch length; spot radius; stain semi-axis along its angle
  double width = 0.0;         // scratch width (1 to 3); stain semi-axis across
  double angleDegrees = 0.0;  // direction of a scratch or a stain
  double contrast = 0.0;      // grey levels added to the surface (negative darkens)
  int missingMark = -1;       // printed mark left out
  std::vector<cv::Point2d> chipOutline;  // the piece broken off, part coordinates
};

// A defect of `kind` at a random place of the part's surface (or, for a chip, its outline) drawn
// from `rng`. Surface defects are centred on the flat surface, away from holes and print, so
// that each one is visible.
PlannedDefect randomDefect(EvaluationProduct product, DefectKind kind, cv::RNG& rng);

// How many printed marks the product carries (the candidates of a missing feature).
int printedMarkCount(EvaluationProduct product);

// The upright part drawn on a square canvas large enough for any turn, its box centred on the
// canvas centre, `scale` canvas pixels per part unit. `intensity` (CV_32F) is the part's grey
// value premultiplied by `coverage` (CV_32F, 1 on the part, 0 off it, fractional on its
// antialiased outline), so that it composes over any background.
struct PartLayers {
  cv::Mat intensity;
  cv::Mat coverage;
};
PartLayers drawEvaluationPart(EvaluationProduct product, const PlannedDefect& defect, double scale);

}  // namespace demo
