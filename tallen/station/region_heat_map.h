#pragma once

#include "tallen/station/history_row.h"

#include <opencv2/core.hpp>

#include <vector>

namespace tallen {

// Where on the part the defect regions of `rows` lie: each region spreads its area evenly over
// its box, the sums are scaled to the largest and coloured (blue little, red most) over a grey
// copy of `templateImage` (8-bit, 1 or 3 channels). Returns an 8-bit BGR image of the template's
// size; without regions, the grey template alone. Regions are read from each row's JSON
// ({x, y, width, height, area} in template pixels); parts outside the template are cut off and
// unreadable entries skipped. Throws std::invalid_argument for an empty template.
cv::Mat regionHeatMap(const std::vector<HistoryRow>& rows, const cv::Mat& templateImage);

}  // namespace tallen
