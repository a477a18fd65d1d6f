/*
 * Formats one inspection outcome per line as tab-separated text, CSV or compact JSON, and writes
 * it to a stdio stream, flushing after each line. The constructor fixes the optional columns from
 * the settings. begin() prints the CSV header, whose columns follow what line() emits in the same
 * order, and report() prints line() for each outcome. Ratios and scores use fixed decimals, and
 * JSON numbers are rounded through that same text.
 */
#include "tallen/cli/outcome_reporter.h"

#include "tallen/cli/base64_text.h"
#include "tallen/text/text_escape.h"

#include <nlohmann/json.hpp>

#include <cstdlib>

namespace tallen {
namespace {

constexpr int kRatioDecimals = 4;
constexpr int kScoreDecimals = 6;

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// The number as printed in fixed notation, so that every format gives the same value.
double rounded(double value, int decimals) {
  // For example, 0.0139f widens to a double that is not exactly 0.0139. Printed as "0.0139" and
  // parsed back, it becomes the double nearest 0.0139, which a JSON reader compares equal.
  return std::strtod(fixed(value, decimals).c_str(), nullptr);
}

}  // namespace

OutcomeReporter::OutcomeReporter(OutputFormat format, const InspectionSettings& settings,
                                 std::FILE* out)
    : format_(format),
      verdicts_(settings.verdicts || settings.maxRatio.has_value()),
      maps_(!settings.mapDirectory.empty()),
      overlays_(!settings.overlayDirectory.empty()),
      out_(out) {}

nlohmann::ordered_json regionsJson(const std::vector<DefectRegion>& regions) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  // Takes regions in the order given and stops at kListedRegions. The full count goes out
  // separately as regionCount.
  for (std::size_t i = 0; i < regions.size() && i < kListedRegions; ++i) {
    const DefectRegion& r = regions[i];
    list.push_back({{"x", r.box.x},
                    {"y", r.box.y},
                    {"width", r.box.width},
                    {"height", r.box.height},
                    {"area", r.area},
                    {"polarity", polarityText(r.polarity)},
                    {"excess", r.excess}});
  }
  return list;
}

void OutcomeReporter::begin() {
  if (format_ != OutputFormat::kCsv) return;
  std::string header = "path,ratio,match_score,match_x,match_y";
  if (verdicts_) header += ",verdict";
  if (maps_) header += ",map";
  if (overlays_) header += ",overlay";
  header += ",region_count,largest_area";
  if (verdicts_) header += ",error";
  std::fprintf(out_, "%s\n", header.c_str());
  std::fflush(out_);
}

std::string OutcomeReporter::line(const InspectionOutcome& outcome) const {
  // A refused picture has no ratio and no match: those fields stay empty (null in JSON).
  const bool refused = outcome.verdict == Verdict::kRefused;
  const std::string ratio = refused ? "" : fixed(outcome.ratio, kRatioDecimals);
  // Empty when the outcome carries no verdict.
  const char* verdict = outcome.verdict ? verdictText(*outcome.verdict) : "";
  if (format_ == OutputFormat::kJson) {
    nlohmann::ordered_json object = {
        {"path", outcome.path},
        // A path that is not UTF-8 cannot be a JSON string as it is: its exact bytes.
        {"pathBytes", base64Text(outcome.path)},
        {"ratio", rounded(outcome.ratio, kRatioDecimals)},
        {"matchScore", rounded(outcome.match.score, kScoreDecimals)},
        {"matchPoint", {{"x", outcome.match.point.x}, {"y", outcome.match.point.y}}},
    };
    if (refused) {
      // Assigning to keys already present keeps their place in the ordered object, so a refused
      // line keeps the same field order.
      for (const char* field : {"ratio", "matchScore", "matchPoint"}) object[field] = nullptr;
    }
    if (verdicts_) object["verdict"] = verdict;
    if (maps_) object["map"] = outcome.mapPath;
    if (overlays_) object["overlay"] = outcome.overlayPath;
    object["largestArea"] = outcome.largestArea;
    object["regionCount"] = outcome.regions.size();
    object["regions"] = regionsJson(outcome.regions);
    if (refused) object["error"] = outcome.error;
    // Prints one compact line. Bytes that are not valid UTF-8 are replaced instead of making the
    // dump throw.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  if (format_ == OutputFormat::kCsv) {
    std::string text = csvField(escapeControlCharacters(outcome.path)) + "," + ratio + ",";
    if (!refused) {
      text += fixed(outcome.match.score, kScoreDecimals) + "," +
              std::to_string(outcome.match.point.x) + "," + std::to_string(outcome.match.point.y);
    } else {
      // Empty match score, x and y, so the columns still line up with the header.
      text += ",,";
    }
    if (verdicts_) text += "," + csvField(verdict);
    if (maps_) text += "," + csvField(escapeControlCharacters(outcome.mapPath));
    if (overlays_) text += "," + csvField(escapeControlCharacters(outcome.overlayPath));
    if (refused) {
      text += ",,";
    } else {
      text += "," + std::to_string(outcome.regions.size()) + "," +
              std::to_string(outcome.largestArea);
    }
    // The error column exists only with verdicts, as in begin(). JSON and tsv add a refused
    // picture's reason regardless.
    if (verdicts_) text += "," + csvField(escapeControlCharacters(outcome.error));
    return text;
  }
  std::string text = (refused ? "-" : ratio) + "\t" + escapeControlCharacters(outcome.path);
  if (verdicts_) text += std::string("\t") + verdict;
  if (refused) text += "\t" + escapeControlCharacters(outcome.error);
  return text;
}

void OutcomeReporter::report(const InspectionOutcome& outcome) {
  std::fprintf(out_, "%s\n", line(outcome).c_str());
  std::fflush(out_);
}

}  // namespace tallen
