/*
 * Checks parseCsvRecord on empty, plain and quoted fields with doubled quotes, and that each
 * malformed form it lists is refused.
 */
#include "testing/csv_record.h"

#include <gtest/gtest.h>

namespace kit::testing {
namespace {

using Fields = std::vector<std::string>;

TEST(CsvRecord, ReadsQuotedAndPlainFields) {
  EXPECT_EQ(parseCsvRecord("a,,b"), (Fields{"a", "", "b"}));
  EXPECT_EQ(parseCsvRecord("\"a, \"\"b\"\"\",c"), (Fields{"a, \"b\"", "c"}));
  EXPECT_EQ(parseCsvRecord("\"\""), (Fields{""}));
}

TEST(CsvRecord, RefusesWhatIsNotARecord) {
  for (const char* line : {"a\"b", "\"a\"b", "\"open", "a,\"b\"c"}) {
    EXPECT_FALSE(parseCsvRecord(line).has_value()) << line;
  }
}

}  // namespace
}  // namespace kit::testing
