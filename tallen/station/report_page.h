#pragma once

#include "tallen/station/shift_summary.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace tallen {

// The files of a report page, in its folder.
constexpr const char kReportPageFile[] = "index.html";
constexpr const char kPerHourChartFile[] = "results-per-hour.svg";
constexpr const char kHeatMapFile[] = "defect-heat-map.png";

// gnuplot's script for the results-per-hour chart (SVG on standard output): passed and not
// passed stacked per hour. Only numbers and the hours' digits reach the script.
std::string perHourChartScript(const std::vector<HourCount>& hours);

// The self-contained HTML page (nothing loaded from the network): the summary's tables, the
// per-hour chart and the heat map when `withChart` / `withHeatMap`, and the `notes` (why a
// picture is missing) under them.
std::string reportPageHtml(const ShiftSummary& summary, bool withChart, bool withHeatMap,
                           const std::vector<std::string>& notes);

// Writes the page, its chart (drawn by gnuplot) and `heatMap` (PNG; none when empty) into
// `directory`, made when missing; each file whole or not at all. Returns the notes of what
// could not be drawn (no gnuplot), which the page shows too. Throws for a file it cannot write.
std::vector<std::string> writeReportPage(const ShiftSummary& summary, const cv::Mat& heatMap,
                                         const std::string& directory);

}  // namespace tallen
