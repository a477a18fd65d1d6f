/*
 * Builds a picture of where defect regions cluster on the part. Each history row's regions JSON is
 * parsed and added into a double-precision accumulator of the template's size. The sums are scaled
 * so the busiest pixel is 255, coloured with the jet map and blended over a grey copy of the
 * template. Only the pixels that some region touched are replaced.
 */
#include "tallen/station/region_heat_map.h"

#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include <stdexcept>

namespace tallen {
namespace {

// How much of the template shows through where the defects are most frequent.
constexpr double kHeatWeight = 0.6;

// Adds one row's regions to `heat` (CV_64F, template size).
void addRegions(const std::string& regionsJson, cv::Mat& heat) {
  // Parsing with exceptions off gives a discarded value on bad JSON, which fails the array check,
  // so a row with unreadable regions adds nothing.
  const nlohmann::json regions = nlohmann::json::parse(regionsJson, nullptr, false);
  if (!regions.is_array()) return;
  const cv::Rect whole(0, 0, heat.cols, heat.rows);
  for (const nlohmann::json& region : regions) {
    if (!region.is_object()) continue;
    const auto number = [&](const char* name) {
      const auto it = region.find(name);
      // A missing or non-numeric field becomes -1, which the check below rejects.
      return it != region.end() && it->is_number() ? it->get<double>() : -1.0;
    };
    const double x = number("x"), y = number("y"), width = number("width"),
                 height = number("height"), area = number("area");
    // An origin exactly at the edge passes here but yields an empty box after the intersection.
    if (x < 0 || y < 0 || width <= 0 || height <= 0 || area <= 0 || x > heat.cols ||
        y > heat.rows) {
      continue;
    }
    const cv::Rect box = cv::Rect(static_cast<int>(x), static_cast<int>(y),
                                  static_cast<int>(std::min<double>(width, heat.cols)),
                                  static_cast<int>(std::min<double>(height, heat.rows))) &
                         whole;
    if (box.empty()) continue;
    // Spreads the area over the box's full, unclipped size, so a clipped part of the box keeps its
    // share and does not show it. For example, a 10 by 10 box with area 20 adds 0.2 to each pixel.
    heat(box) += area / (width * height);
  }
}

}  // namespace

cv::Mat regionHeatMap(const std::vector<HistoryRow>& rows, const cv::Mat& templateImage) {
  if (templateImage.empty()) throw std::invalid_argument("the heat map needs a template");
  cv::Mat grey;
  if (templateImage.channels() == 3) {
    cv::cvtColor(templateImage, grey, cv::COLOR_BGR2GRAY);
  } else {
    grey = templateImage.clone();
  }
  cv::Mat background;
  cv::cvtColor(grey, background, cv::COLOR_GRAY2BGR);

  cv::Mat heat = cv::Mat::zeros(templateImage.size(), CV_64F);
  for (const HistoryRow& row : rows) addRegions(row.regions, heat);
  double largest = 0.0;
  cv::minMaxLoc(heat, nullptr, &largest);
  if (largest <= 0.0) return background;

  cv::Mat scaled;
  // For example, with a largest sum of 0.4 the factor is 637.5, so a pixel at 0.2 becomes 127.
  heat.convertTo(scaled, CV_8U, 255.0 / largest);
  cv::Mat coloured;
  cv::applyColorMap(scaled, coloured, cv::COLORMAP_JET);
  cv::Mat blended;
  cv::addWeighted(background, 1.0 - kHeatWeight, coloured, kHeatWeight, 0.0, blended);
  // Only where a region lay: the rest of the part stays as it looks.
  blended.copyTo(background, heat > 0.0);
  return background;
}

}  // namespace tallen
