/*
 * Turns one HistoryRow into a line of aligned text, a CSV record or a one-line JSON object, and
 * gives the matching header. The stored settings and regions are JSON text: the JSON output nests
 * them as values, and the CSV output quotes each as a single field. Byte strings that may not be
 * UTF-8 go through readableText or the JSON writer's replacing mode, so no format fails on a bad
 * path.
 */
#include "tallen/station/history_format.h"

#include "tallen/text/text_escape.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <iterator>

namespace tallen {
namespace {

std::string fixed(double value, int decimals) {
  char text[64];
  // %.*f takes the decimal count from the argument: fixed(0.25, 4) gives "0.2500".
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Stored JSON text as a value; text that is not JSON (a hand edit) as a string.
nlohmann::json storedJson(const std::string& text) {
  // With no callback and exceptions off, bad text yields a discarded value instead of throwing.
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  return value.is_discarded() ? nlohmann::json(text) : value;
}

constexpr int kVerdictWidth = 11;  // "not located"

}  // namespace

std::string readableText(const std::string& bytes) {
  // The JSON writer knows well-formed UTF-8; its replacing mode gives U+FFFD for the rest.
  const std::string quoted =
      nlohmann::json(bytes).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Parsing the quoted text back undoes the JSON escaping and leaves the repaired bytes.
  return nlohmann::json::parse(quoted).get<std::string>();
}

std::string historyHeader(HistoryFormat format) {
  switch (format) {
    case HistoryFormat::kText:
      return "time                      verdict      ratio   score   path";
    case HistoryFormat::kCsv:
      return "id,time,path,file_size,file_modified,model_digest,model_samples,ratio,match_score,"
             "verdict,largest_area,region_count,duration_ms,map,overlay,settings,regions";
    case HistoryFormat::kJson:
      break;
  }
  // JSON has no header, so its case falls through to the empty string.
  return "";
}

std::string historyLine(const HistoryRow& row, HistoryFormat format) {
  if (format == HistoryFormat::kJson) {
    // ordered_json keeps the keys in the order written here rather than sorting them.
    nlohmann::ordered_json object = {
        {"id", row.id},
        {"time", row.time},
        {"path", row.pathText},
        {"fileSize", row.fileSize},
        {"fileModified", row.fileModified},
        {"modelDigest", row.modelDigest},
        {"modelSamples", row.modelSamples},
        {"settings", storedJson(row.settings)},
        {"ratio", row.ratio},
        {"matchScore", row.matchScore},
        {"verdict", row.verdict},
        {"largestArea", row.largestArea},
        {"regionCount", row.regionCount},
        {"regions", storedJson(row.regions)},
        {"map", row.mapPath},
        {"overlay", row.overlayPath},
        {"durationMs", row.durationMs},
    };
    // An indent of -1 keeps the object on one line; replace turns invalid UTF-8 in the plain
    // strings, such as the map path, into U+FFFD instead of throwing.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  if (format == HistoryFormat::kCsv) {
    const std::string fields[] = {
        std::to_string(row.id),
        row.time,
        csvField(escapeControlCharacters(row.pathText)),
        std::to_string(row.fileSize),
        row.fileModified,
        row.modelDigest,
        std::to_string(row.modelSamples),
        fixed(row.ratio, 6),
        fixed(row.matchScore, 6),
        csvField(row.verdict),
        std::to_string(row.largestArea),
        std::to_string(row.regionCount),
        fixed(row.durationMs, 3),
        csvField(escapeControlCharacters(readableText(row.mapPath))),
        csvField(escapeControlCharacters(readableText(row.overlayPath))),
        csvField(row.settings),
        csvField(row.regions),
    };
    // Fields are joined with bare commas; any quoting comes from csvField.
    std::string line = fields[0];
    for (std::size_t i = 1; i < std::size(fields); ++i) line += "," + fields[i];
    return line;
  }
  std::string verdict = row.verdict.empty() ? "-" : row.verdict;
  // Pads to the width of the longest verdict, so "pass" gains seven spaces; a longer text would be
  // cut. With a 24-character time, and a ratio and score of six characters each (values below 10),
  // the columns start under the header's names at 26, 39, 47 and 55.
  verdict.resize(kVerdictWidth, ' ');
  return row.time + "  " + verdict + "  " + fixed(row.ratio, 4) + "  " + fixed(row.matchScore, 4) +
         "  " + escapeControlCharacters(row.pathText);
}

}  // namespace tallen
