#include "demo/generator/evaluation_part.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace demo {
namespace {

// Grey levels of the upright part before light and sensor.
constexpr float kSurface = 190.0f;
constexpr float kHole = 42.0f;
constexpr float kPrint = 78.0f;
constexpr float kLabel = 160.0f;

// Fractional bits of the drawing calls, so that outlines land between pixels as in a photograph.
constexpr int kShiftBits = 4;
constexpr double kSubpixel = 1 << kShiftBits;
constexpr int kSupersampling = 8;

// How far surface defects keep from the outline and from holes and print, in part units.
constexpr double kFlatMargin = 5.0;
constexpr int kPlacementTries = 2000;

// A filled polygon, a disc, or a ring (a circle drawn with a thickness).
struct Shape {
  std::vector<cv::Point2d> polygon;
  cv::Point2d centre;
  double radius = 0.0;
  double ringThickness = 0.0;
};

struct Feature {
  std::vector<Shape> shapes;
  float value = 0.0f;
};

struct ProductDrawing {
  cv::Size2d size;
  std::vector<cv::Point2d> outline;
  std::vector<Feature> holes;
  std::vector<Feature> label;  // empty or one
  std::vector<Feature> marks;
  cv::Size2d templateSize;  // upright as the orientation step leaves it: longest edge vertical
};

Shape polygon(std::vector<cv::Point2d> points) {
  Shape shape;
  shape.polygon = std::move(points);
  return shape;
}

Shape rectangle(double x0, double y0, double x1, double y1) {
  return polygon({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

Shape disc(cv::Point2d centre, double radius, double ringThickness = 0.0) {
  Shape shape;
  shape.centre = centre;
  shape.radius = radius;
  shape.ringThickness = ringThickness;
  return shape;
}

ProductDrawing plateDrawing() {
  ProductDrawing d;
  d.size = {180, 280};
  d.outline = {{0, 0}, {144, 0}, {180, 36}, {180, 280}, {0, 280}};
  d.holes = {{{disc({48, 52}, 20)}, kHole},
             {{disc({124, 62}, 10)}, kHole},
             {{rectangle(36, 100, 144, 124)}, kHole}};
  d.label = {{{rectangle(24, 204, 156, 258)}, kLabel}};
  std::vector<Shape> textRow;
  for (int i = 0; i < 5; ++i) textRow.push_back(rectangle(36 + 22 * i, 216, 50 + 22 * i, 228));
  d.marks = {{{polygon({{30, 172}, {62, 172}, {46, 146}})}, kPrint},
             {{disc({128, 162}, 15, 4)}, kPrint},
             {textRow, kPrint},
             {{rectangle(36, 238, 100, 246)}, kPrint},
             {{disc({156, 268}, 4)}, kPrint}};  // a small mark is the hard one to miss
  d.templateSize = {220, 320};
  return d;
}

ProductDrawing barDrawing() {
  ProductDrawing d;
  d.size = {320, 110};
  // Chamfered square at the left, round at the right: turned half round, its outline no longer
  // fits itself, so that a match of the wrong way round scores clearly lower.
  constexpr double kEndRadius = 55.0;
  constexpr int kEndVertices = 24;
  d.outline = {{14, 0}};
  for (int i = 0; i <= kEndVertices; ++i) {
    const double angle = -CV_PI / 2.0 + CV_PI * i / kEndVertices;
    d.outline.emplace_back(320 - kEndRadius + kEndRadius * std::cos(angle),
                           kEndRadius + kEndRadius * std::sin(angle));
  }
  d.outline.insert(d.outline.end(), {{14, 110}, {0, 96}, {0, 14}});
  // The holes sit together at the square end, the round end is plain.
  d.holes = {{{disc({46, 55}, 18)}, kHole}, {{rectangle(80, 36, 136, 74)}, kHole}};
  std::vector<Shape> textRow;
  for (int i = 0; i < 4; ++i) textRow.push_back(rectangle(158 + 20 * i, 84, 170 + 20 * i, 94));
  d.marks = {
      {{polygon({{158, 48}, {208, 48}, {208, 38}, {236, 55}, {208, 72}, {208, 62}, {158, 62}})},
       kPrint},
      {textRow, kPrint},
      {{disc({286, 30}, 9, 3)}, kPrint},
      {{disc({296, 78}, 4)}, kPrint}};
  // Stood on end by the orientation step, so the template is tall.
  d.templateSize = {150, 360};
  return d;
}

const ProductDrawing& drawingOf(EvaluationProduct product) {
  static const ProductDrawing plate = plateDrawing();
  static const ProductDrawing bar = barDrawing();
  return product == EvaluationProduct::kPlate ? plate : bar;
}

// Maps part coordinates onto a canvas: `scale` pixels per unit, the part's box at `origin`.
struct CanvasMapping {
  double scale = 1.0;
  cv::Point2d origin;

  cv::Point fixed(cv::Point2d p) const {
    return cv::Point(cvRound((origin.x + p.x * scale) * kSubpixel),
                     cvRound((origin.y + p.y * scale) * kSubpixel));
  }
  std::vector<cv::Point> fixed(const std::vector<cv::Point2d>& points) const {
    std::vector<cv::Point> result;
    for (const cv::Point2d& p : points) result.push_back(fixed(p));
    return result;
  }
  int fixedLength(double length) const { return cvRound(length * scale * kSubpixel); }
};

// Drawn sharp (8-connected); alphaOf below makes the soft edges.
void drawShape(const Shape& shape, const CanvasMapping& map, const cv::Scalar& value,
               cv::Mat& canvas) {
  constexpr int lineType = cv::LINE_8;
  if (!shape.polygon.empty()) {
    const std::vector<std::vector<cv::Point>> polygons{map.fixed(shape.polygon)};
    cv::fillPoly(canvas, polygons, value, lineType, kShiftBits);
  } else if (shape.ringThickness > 0.0) {
    const int thickness = std::max(1, cvRound(shape.ringThickness * map.scale));
    cv::circle(canvas, map.fixed(shape.centre), map.fixedLength(shape.radius), value, thickness,
               lineType, kShiftBits);
  } else {
    cv::circle(canvas, map.fixed(shape.centre), map.fixedLength(shape.radius), value, cv::FILLED,
               lineType, kShiftBits);
  }
}

void drawFeature(const Feature& feature, const CanvasMapping& map, const cv::Scalar& value,
                 cv::Mat& canvas) {
  for (const Shape& shape : feature.shapes) drawShape(shape, map, value, canvas);
}

// The canvas pixels the shapes may touch, with a pixel to spare, within the canvas.
cv::Rect reachOnCanvas(const std::vector<Shape>& shapes, const CanvasMapping& map, cv::Size size) {
  std::vector<cv::Point2f> corners;
  for (const Shape& shape : shapes) {
    for (const cv::Point2d& p : shape.polygon) {
      corners.emplace_back(map.origin + p * map.scale);
    }
    if (shape.polygon.empty()) {
      const double reach = (shape.radius + shape.ringThickness) * map.scale;
      const cv::Point2d centre = map.origin + shape.centre * map.scale;
      corners.emplace_back(centre - cv::Point2d(reach, reach));
      corners.emplace_back(centre + cv::Point2d(reach, reach));
    }
  }
  if (corners.empty()) return {};
  const cv::Rect box = cv::boundingRect(corners);
  return cv::Rect(box.x - 2, box.y - 2, box.width + 4, box.height + 4) &
         cv::Rect(cv::Point(), size);
}

// How much of each canvas pixel the shapes cover, 0..1 (CV_32F). Drawn sharp at kSupersampling
// times the resolution and averaged down: the library's own antialiasing draws every outline
// about a pixel too wide, which would make a 1-pixel scratch look 2 pixels wide.
cv::Mat alphaOf(const std::vector<Shape>& shapes, const CanvasMapping& map, cv::Size size) {
  cv::Mat alpha = cv::Mat::zeros(size, CV_32F);
  const cv::Rect reach = reachOnCanvas(shapes, map, size);
  if (reach.empty()) return alpha;
  // Canvas pixel x covers fine pixels k·x … k·x + k − 1, whose middle lies at k·x + (k − 1) / 2.
  const double k = kSupersampling;
  const CanvasMapping fine{map.scale * k, (map.origin - cv::Point2d(reach.tl())) * k +
                                              cv::Point2d((k - 1) / 2.0, (k - 1) / 2.0)};
  cv::Mat drawn =
      cv::Mat::zeros(reach.height * kSupersampling, reach.width * kSupersampling, CV_8U);
  for (const Shape& shape : shapes) drawShape(shape, fine, 255, drawn);
  cv::Mat averaged;
  cv::resize(drawn, averaged, reach.size(), 0, 0, cv::INTER_AREA);
  averaged.convertTo(alpha(reach), CV_32F, 1.0 / 255.0);
  return alpha;
}

// Lays `value` over `canvas` where `alpha` covers it.
void paint(const cv::Mat& alpha, float value, cv::Mat& canvas) {
  canvas = canvas.mul(1.0 - alpha) + alpha * value;
}

cv::Point2d centreOf(const Feature& feature) {
  cv::Point2d sum;
  int count = 0;
  for (const Shape& shape : feature.shapes) {
    if (shape.polygon.empty()) {
      sum += shape.centre;
      ++count;
    }
    for (const cv::Point2d& p : shape.polygon) {
      sum += p;
      ++count;
    }
  }
  return sum / count;
}

// Distance of every part pixel (unit scale) to the nearest outline, hole or print, less margins:
// where a surface defect of a given reach fits on flat surface.
cv::Mat flatSurfaceDistance(const ProductDrawing& d) {
  const CanvasMapping map{1.0, {0.0, 0.0}};
  cv::Mat body = cv::Mat::zeros(cvCeil(d.size.height) + 1, cvCeil(d.size.width) + 1, CV_8U);
  drawShape(polygon(d.outline), map, 255, body);
  cv::Mat busy = cv::Mat::zeros(body.size(), CV_8U);
  for (const Feature& f : d.holes) drawFeature(f, map, 255, busy);
  for (const Feature& f : d.marks) drawFeature(f, map, 255, busy);
  const cv::Mat margin = cv::getStructuringElement(
      cv::MORPH_ELLIPSE, cv::Size(2 * kFlatMargin + 1, 2 * kFlatMargin + 1));
  cv::erode(body, body, margin, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, 0);
  cv::dilate(busy, busy, margin);
  cv::Mat distance;
  cv::distanceTransform(body & ~busy, distance, cv::DIST_L2, cv::DIST_MASK_PRECISE);
  return distance;
}

// A point of the flat surface at least `reach` from anything else; the roomiest point when no
// try finds one.
cv::Point2d flatPoint(const ProductDrawing& d, double reach, cv::RNG& rng) {
  const cv::Mat distance = flatSurfaceDistance(d);
  for (int i = 0; i < kPlacementTries; ++i) {
    const cv::Point2d p(rng.uniform(0.0, d.size.width), rng.uniform(0.0, d.size.height));
    if (distance.at<float>(cvFloor(p.y), cvFloor(p.x)) >= reach) return p;
  }
  cv::Point best;
  cv::minMaxLoc(distance, nullptr, nullptr, nullptr, &best);
  return best;
}

// A bite out of the outline: an irregular piece around a point of one of the outline's edges.
std::vector<cv::Point2d> chipOutline(const ProductDrawing& d, cv::RNG& rng, cv::Point2d& centre) {
  constexpr double kEdgeEndsKept = 0.2;  // corners stay whole, so the part still has its shape
  constexpr int kVertices = 7;
  std::vector<double> lengths;
  for (std::size_t i = 0; i < d.outline.size(); ++i) {
    lengths.push_back(cv::norm(d.outline[(i + 1) % d.outline.size()] - d.outline[i]));
  }
  double pick = rng.uniform(0.0, std::accumulate(lengths.begin(), lengths.end(), 0.0));
  std::size_t edge = 0;
  while (edge + 1 < lengths.size() && pick > lengths[edge]) pick -= lengths[edge++];
  const cv::Point2d a = d.outline[edge];
  const cv::Point2d b = d.outline[(edge + 1) % d.outline.size()];
  centre = a + (b - a) * rng.uniform(kEdgeEndsKept, 1.0 - kEdgeEndsKept);
  const double radius = rng.uniform(5.0, 11.0);
  std::vector<cv::Point2d> piece;
  for (int i = 0; i < kVertices; ++i) {
    const double angle = (i + rng.uniform(-0.3, 0.3)) * 2.0 * CV_PI / kVertices;
    const double r = radius * rng.uniform(0.55, 1.0);
    piece.push_back(centre + cv::Point2d(std::cos(angle), std::sin(angle)) * r);
  }
  return piece;
}

// Dark marks are the common case; some scratches and spots catch the light instead.
double darkOrBright(cv::RNG& rng, double darkShare, double darkLow, double darkHigh,
                    double brightLow, double brightHigh) {
  return rng.uniform(0.0, 1.0) < darkShare ? -rng.uniform(darkLow, darkHigh)
                                           : rng.uniform(brightLow, brightHigh);
}

// An ellipse as a polygon of part coordinates, so that it is drawn as exactly as the rest.
Shape ellipse(cv::Point2d centre, double along, double across, double angleDegrees) {
  constexpr int kVertices = 72;
  const double turn = angleDegrees * CV_PI / 180.0;
  std::vector<cv::Point2d> points;
  for (int i = 0; i < kVertices; ++i) {
    const double t = 2.0 * CV_PI * i / kVertices;
    const cv::Point2d p(along * std::cos(t), across * std::sin(t));
    points.push_back(centre + cv::Point2d(p.x * std::cos(turn) - p.y * std::sin(turn),
                                          p.x * std::sin(turn) + p.y * std::cos(turn)));
  }
  return polygon(points);
}

// The defect's footprint on the surface, 0..1 (CV_32F, canvas size).
cv::Mat surfaceDefectLayer(const PlannedDefect& defect, const CanvasMapping& map, cv::Size size) {
  switch (defect.kind) {
    case DefectKind::kScratch: {
      const double radians = defect.angleDegrees * CV_PI / 180.0;
      const cv::Point2d along = cv::Point2d(std::cos(radians), std::sin(radians));
      const cv::Point2d half = along * (defect.length / 2.0);
      const cv::Point2d across = cv::Point2d(-along.y, along.x) * (defect.width / 2.0);
      return alphaOf({polygon({defect.centre - half - across, defect.centre + half - across,
                               defect.centre + half + across, defect.centre - half + across})},
                     map, size);
    }
    case DefectKind::kSpot:
      return alphaOf({disc(defect.centre, defect.length)}, map, size);
    case DefectKind::kStain: {
      // A stain has no edge: its ellipse fades out over a few pixels.
      constexpr double kFadeUnits = 3.0;
      cv::Mat layer = alphaOf(
          {ellipse(defect.centre, defect.length, defect.width, defect.angleDegrees)}, map, size);
      cv::GaussianBlur(layer, layer, cv::Size(), kFadeUnits * map.scale);
      return layer;
    }
    default:
      break;
  }
  return cv::Mat::zeros(size, CV_32F);
}

}  // namespace

const std::vector<EvaluationProduct>& allEvaluationProducts() {
  static const std::vector<EvaluationProduct> products{EvaluationProduct::kPlate,
                                                       EvaluationProduct::kBar};
  return products;
}

const std::vector<DefectKind>& allDefectKinds() {
  static const std::vector<DefectKind> kinds{DefectKind::kScratch, DefectKind::kSpot,
                                             DefectKind::kMissing, DefectKind::kStain,
                                             DefectKind::kChip};
  return kinds;
}

std::string productName(EvaluationProduct product) {
  return product == EvaluationProduct::kPlate ? "plate" : "bar";
}

std::string defectKindName(DefectKind kind) {
  switch (kind) {
    case DefectKind::kScratch:
      return "scratch";
    case DefectKind::kSpot:
      return "spot";
    case DefectKind::kMissing:
      return "missing";
    case DefectKind::kStain:
      return "stain";
    case DefectKind::kChip:
      return "chip";
    case DefectKind::kNone:
      break;
  }
  return "none";
}

std::optional<EvaluationProduct> productNamed(const std::string& name) {
  for (EvaluationProduct product : allEvaluationProducts()) {
    if (productName(product) == name) return product;
  }
  return std::nullopt;
}

cv::Size2d partSize(EvaluationProduct product) { return drawingOf(product).size; }

cv::Size evaluationTemplateSize(EvaluationProduct product, cv::Size pictureSize) {
  const double s = pictureSize.width / 640.0;
  const cv::Size2d size = drawingOf(product).templateSize;
  return cv::Size(cvRound(size.width * s), cvRound(size.height * s));
}

int printedMarkCount(EvaluationProduct product) {
  return static_cast<int>(drawingOf(product).marks.size());
}

PlannedDefect randomDefect(EvaluationProduct product, DefectKind kind, cv::RNG& rng) {
  const ProductDrawing& d = drawingOf(product);
  PlannedDefect defect;
  defect.kind = kind;
  switch (kind) {
    case DefectKind::kScratch:
      defect.length = rng.uniform(25.0, 70.0);
      defect.width = rng.uniform(1, 4);  // 1, 2 or 3 pixels
      defect.angleDegrees = rng.uniform(0.0, 180.0);
      defect.contrast = darkOrBright(rng, 0.6, 35.0, 70.0, 20.0, 40.0);
      defect.centre = flatPoint(d, 4.0, rng);
      break;
    case DefectKind::kSpot:
      defect.length = rng.uniform(1.5, 4.0);
      defect.contrast = darkOrBright(rng, 0.7, 40.0, 90.0, 25.0, 45.0);
      defect.centre = flatPoint(d, defect.length + 3.0, rng);
      break;
    case DefectKind::kMissing:
      defect.missingMark = rng.uniform(0, static_cast<int>(d.marks.size()));
      defect.centre = centreOf(d.marks[defect.missingMark]);
      break;
    case DefectKind::kStain:
      defect.length = rng.uniform(12.0, 28.0);
      defect.width = defect.length * rng.uniform(0.5, 0.85);
      defect.angleDegrees = rng.uniform(0.0, 180.0);
      defect.contrast = -rng.uniform(6.0, 14.0);
      defect.centre = flatPoint(d, 8.0, rng);
      break;
    case DefectKind::kChip:
      defect.chipOutline = chipOutline(d, rng, defect.centre);
      break;
    case DefectKind::kNone:
      break;
  }
  return defect;
}

PartLayers drawEvaluationPart(EvaluationProduct product, const PlannedDefect& defect, double scale) {
  if (!(scale > 0.0)) throw std::invalid_argument("part scale must be positive");
  const ProductDrawing& d = drawingOf(product);
  const int side = cvCeil(std::hypot(d.size.width, d.size.height) * scale) + 8;
  const cv::Size size(side, side);
  const CanvasMapping map{
      scale, {(side - d.size.width * scale) / 2.0, (side - d.size.height * scale) / 2.0}};
  PartLayers layers;
  layers.coverage = alphaOf({polygon(d.outline)}, map, size);
  layers.intensity = layers.coverage * kSurface;
  for (const Feature& f : d.label) paint(alphaOf(f.shapes, map, size), f.value, layers.intensity);

  // Surface defects lie on the material, so the holes stay as they are.
  cv::Mat material = layers.coverage.clone();
  for (const Feature& f : d.holes) {
    const cv::Mat alpha = alphaOf(f.shapes, map, size);
    paint(alpha, 0.0f, material);
    paint(alpha, f.value, layers.intensity);
  }
  for (std::size_t i = 0; i < d.marks.size(); ++i) {
    if (defect.kind == DefectKind::kMissing && static_cast<int>(i) == defect.missingMark) continue;
    paint(alphaOf(d.marks[i].shapes, map, size), d.marks[i].value, layers.intensity);
  }
  if (defect.contrast != 0.0) {
    layers.intensity += surfaceDefectLayer(defect, map, size).mul(material) * defect.contrast;
  }
  if (defect.kind == DefectKind::kChip) {
    const cv::Mat alpha = alphaOf({polygon(defect.chipOutline)}, map, size);
    paint(alpha, 0.0f, layers.intensity);
    paint(alpha, 0.0f, layers.coverage);
  }
  return layers;
}

}  // namespace demo
