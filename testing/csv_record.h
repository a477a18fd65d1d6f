#pragma once

// A strict reader of one CSV record, for tests that check what the programs write.

#include <optional>
#include <string>
#include <vector>

namespace kit::testing {

// The fields of one RFC 4180 record (no line break outside quotes); nullopt when it is not one:
// a quote inside an unquoted field, text after a closing quote, or a quote left open.
std::optional<std::vector<std::string>> parseCsvRecord(const std::string& line);

}  // namespace kit::testing
