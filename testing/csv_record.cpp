/*
 * Parses one CSV line character by character, tracking whether the current field is inside quotes
 * and whether its closing quote has already been read.
 */
#include "testing/csv_record.h"

namespace kit::testing {

std::optional<std::vector<std::string>> parseCsvRecord(const std::string& line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  bool closed = false;  // the current field's closing quote was read
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
        closed = true;
      } else {
        fields.back() += c;
      }
    } else if (c == ',') {
      fields.emplace_back();
      closed = false;
    } else if (closed || c == '"' && !fields.back().empty()) {
      return std::nullopt;
    } else if (c == '"') {
      quoted = true;
    } else {
      fields.back() += c;
    }
  }
  if (quoted) return std::nullopt;
  return fields;
}

}  // namespace kit::testing
