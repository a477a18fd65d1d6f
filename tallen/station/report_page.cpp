/*
 * Writes the shift report: an HTML page with verdict counts, yield, per-hour, slowest and worst
 * tables, plus two optional pictures beside it. writeReportPage renders the per-hour chart through
 * gnuplot and encodes the heat map as PNG. It then builds the page with reportPageHtml, which
 * links each picture only if it was written. Each failure to produce a picture becomes a note
 * shown at the page's end, not an error.
 */
#include "tallen/station/report_page.h"

#include "tallen/station/gnuplot_chart.h"

#include "storage/atomic_file.h"
#include "tallen/text/text_escape.h"

#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <filesystem>

namespace tallen {
namespace {

// The result is cut to 63 characters, which is ample for the "%.1f" and "%.4f" patterns used here.
std::string number(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

std::string verdictLabel(const std::string& verdict) {
  return verdict.empty() ? "no rule" : verdict;
}

std::vector<unsigned char> bytesOf(const std::string& text) {
  return std::vector<unsigned char>(text.begin(), text.end());
}

constexpr const char kStyle[] =
    "body{font-family:sans-serif;margin:2em;color:#222}"
    "table{border-collapse:collapse;margin:0.5em 0 1.5em}"
    "td,th{border:1px solid #ccc;padding:0.2em 0.6em;text-align:left}"
    "td.n{text-align:right}"
    ".pass{color:#2e7d32}.fail{color:#c62828}.not-located{color:#ef6c00}"
    ".refused{color:#6d4c41}.note{color:#a15c00}";

// Class names cannot hold spaces, so "not located" is hyphenated to match kStyle. The empty
// verdict becomes "none", which kStyle gives no colour.
std::string cssClass(const std::string& verdict) {
  if (verdict == "not located") return "not-located";
  return verdict.empty() ? "none" : verdict;
}

}  // namespace

// Embeds the data inline as the $hours block, so gnuplot reads no file. Columns 2 and 3 are
// stacked per hour, with column 1 as the tick label.
std::string perHourChartScript(const std::vector<HourCount>& hours) {
  std::string script =
      "set terminal svg size 900,360 dynamic background rgb 'white' font 'sans,11'\n"
      "set style data histograms\n"
      "set style histogram rowstacked\n"
      "set style fill solid 0.85 border -1\n"
      "set boxwidth 0.8\n"
      "set xtics rotate by -45 nomirror\n"
      "set ylabel 'results'\n"
      "set yrange [0:*]\n"
      "set key top left\n"
      "set title 'results per hour (UTC)'\n"
      "$hours << EOD\n";
  for (const HourCount& hour : hours) {
    // "MM-DD HHh": digits and the separators only.
    script += "\"" + hour.hour.substr(5, 5) + " " + hour.hour.substr(11, 2) + "h\" " +
              std::to_string(hour.passed) + " " + std::to_string(hour.results - hour.passed) + "\n";
  }
  script +=
      "EOD\n"
      "plot $hours using 2:xtic(1) title 'passed' lc rgb '#2e7d32', "
      "'' using 3 title 'not passed' lc rgb '#c62828'\n";
  return script;
}

std::string reportPageHtml(const ShiftSummary& summary, bool withChart, bool withHeatMap,
                           const std::vector<std::string>& notes) {
  const std::string span = (summary.since.empty() ? "the start" : summary.since) + " to " +
                           (summary.until.empty() ? "now" : summary.until);
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<title>tallen report</title><style>" +
      std::string(kStyle) + "</style></head><body>\n<h1>Results from " + escapeHtml(span) +
      "</h1>\n";
  page += "<table><tr><th>verdict</th><th>results</th></tr>\n";
  // counts.at throws std::out_of_range if the summary lacks any verdict from kHistoryVerdicts.
  for (const char* verdict : kHistoryVerdicts) {
    page += "<tr><td class=\"" + cssClass(verdict) + "\">" + escapeHtml(verdictLabel(verdict)) +
            "</td><td class=\"n\">" + std::to_string(summary.counts.at(verdict)) + "</td></tr>\n";
  }
  page += "<tr><th>all</th><td class=\"n\">" + std::to_string(summary.results) + "</td></tr>\n";
  // Without a yield, for example when nothing was judged, a dash is shown. Otherwise the yield is
  // shown as a percentage; 0.875 becomes "87.5 %".
  page += "</table>\n<p>Yield: <b>" +
          (summary.yield ? number("%.1f", *summary.yield * 100.0) + " %" : std::string("-")) +
          "</b> (" + std::to_string(summary.counts.at("pass")) + " passed of " +
          std::to_string(summary.judged) + " judged)</p>\n";

  page += "<h2>Results per hour (UTC)</h2>\n";
  // The chart is linked by its bare file name, so it must sit in the same folder as the page, as
  // writeReportPage places it.
  if (withChart)
    page += "<p><img src=\"" + std::string(kPerHourChartFile) + "\" alt=\"chart\"></p>\n";
  page += "<table><tr><th>hour</th><th>results</th><th>passed</th></tr>\n";
  for (const HourCount& hour : summary.perHour) {
    page += "<tr><td>" + escapeHtml(hour.hour) + "</td><td class=\"n\">" +
            std::to_string(hour.results) + "</td><td class=\"n\">" + std::to_string(hour.passed) +
            "</td></tr>\n";
  }
  page += "</table>\n<h2>Slowest pictures</h2>\n<table><tr><th>ms</th><th>picture</th></tr>\n";
  for (const HistoryRow& row : summary.slowest) {
    page += "<tr><td class=\"n\">" + number("%.1f", row.durationMs) + "</td><td>" +
            escapeHtml(row.pathText) + "</td></tr>\n";
  }
  page +=
      "</table>\n<h2>Worst pictures</h2>\n"
      "<table><tr><th>ratio</th><th>verdict</th><th>picture</th></tr>\n";
  for (const HistoryRow& row : summary.worst) {
    page += "<tr><td class=\"n\">" + number("%.4f", row.ratio) + "</td><td class=\"" +
            cssClass(row.verdict) + "\">" + escapeHtml(verdictLabel(row.verdict)) + "</td><td>" +
            escapeHtml(row.pathText) + "</td></tr>\n";
  }
  page += "</table>\n<h2>Where the defect regions lie</h2>\n";
  if (withHeatMap) {
    page += "<p><img src=\"" + std::string(kHeatMapFile) +
            "\" alt=\"defect regions over the template\"></p>\n";
  }
  for (const std::string& note : notes) page += "<p class=\"note\">" + escapeHtml(note) + "</p>\n";
  page += "</body></html>\n";
  return page;
}

// Returns the notes that the page also shows. The directory and its parents are created first.
std::vector<std::string> writeReportPage(const ShiftSummary& summary, const cv::Mat& heatMap,
                                         const std::string& directory) {
  namespace fs = std::filesystem;
  std::vector<std::string> notes;
  fs::create_directories(directory);
  const fs::path folder(directory);
  bool withChart = false;
  // With no hours, no chart is attempted and no note is added.
  if (!summary.perHour.empty()) {
    std::string problem;
    if (const auto chart = runGnuplot(perHourChartScript(summary.perHour), problem)) {
      storage::writeFileAtomically((folder / kPerHourChartFile).string(), bytesOf(*chart));
      withChart = true;
    } else {
      // gnuplot failing or being absent is only noted; the page is still written.
      notes.push_back("no chart: " + problem);
    }
  }
  if (!heatMap.empty()) {
    std::vector<unsigned char> png;
    cv::imencode(".png", heatMap, png);
    storage::writeFileAtomically((folder / kHeatMapFile).string(), png);
  } else {
    // An empty heat map means no template was available, so the page gets a note instead of a
    // picture.
    notes.push_back("no heat map: there is no template (templImage.jpg) here to draw it on");
  }
  // The page is written last, once it is known which pictures exist. Each file is replaced
  // atomically through storage::writeFileAtomically.
  storage::writeFileAtomically(
      (folder / kReportPageFile).string(),
      bytesOf(reportPageHtml(summary, withChart, !heatMap.empty(), notes)));
  return notes;
}

}  // namespace tallen
