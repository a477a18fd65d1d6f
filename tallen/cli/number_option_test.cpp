/*
 * Table-driven tests of parseBoundedInteger and parseBoundedDecimal. Each case gives a text,
 * bounds for integers (decimals always run from 0 to 1), whether it must be accepted and with what
 * value. Refused cases must throw UsageError with the exact message built from the name, the
 * description and the text.
 */
#include "tallen/cli/number_option.h"

#include "tallen/cli/command_line_options.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace tallen {
namespace {

struct IntegerCase {
  const char* label;
  std::string text;
  long low;
  long high;
  // Ignored for refused cases.
  int value;  // when accepted
  bool accepted;
};

// Lets gtest print the case label instead of the raw struct bytes.
void PrintTo(const IntegerCase& c, std::ostream* os) { *os << c.label; }

class BoundedInteger : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(BoundedInteger, TakesPlainDigitsWithinTheBoundsOnly) {
  const IntegerCase& c = GetParam();
  if (c.accepted) {
    EXPECT_EQ(parseBoundedInteger("--n", c.text, c.low, c.high, "a count"), c.value);
    return;
  }
  try {
    parseBoundedInteger("--n", c.text, c.low, c.high, "a count");
    // Reached only if nothing was thrown; an exception of another type escapes the catch and fails
    // the test too.
    FAIL() << "took '" << c.text << "'";
  } catch (const UsageError& error) {
    EXPECT_EQ(std::string(error.what()), "--n needs a count, not '" + c.text + "'");
  }
}

// Leading zeros pass because only the characters are checked. "2147483648" is refused by the high
// bound where long is 64 bits and by ERANGE where it is 32 bits.
const IntegerCase kIntegerCases[] = {
    {"low_end", "1", 1, 64, 1, true},
    {"high_end", "64", 1, 64, 64, true},
    {"leading_zeros", "007", 1, 64, 7, true},
    {"zero_allowed", "0", 0, 10, 0, true},
    {"int_max", "2147483647", 1, 2147483647, 2147483647, true},
    {"below", "0", 1, 64, 0, false},
    {"above", "65", 1, 64, 0, false},
    {"empty", "", 1, 64, 0, false},
    {"sign", "+3", 1, 64, 0, false},
    {"negative", "-3", 0, 64, 0, false},
    {"space", " 3", 1, 64, 0, false},
    {"trailing_text", "3x", 1, 64, 0, false},
    {"exponent", "1e2", 1, 1000, 0, false},
    {"decimal", "2.0", 1, 64, 0, false},
    {"beyond_long", "99999999999999999999999", 1, 64, 0, false},
    {"beyond_int", "2147483648", 1, 2147483647, 0, false},
};

INSTANTIATE_TEST_SUITE_P(NumberOption, BoundedInteger, ::testing::ValuesIn(kIntegerCases),
                         [](const auto& info) { return std::string(info.param.label); });

struct DecimalCase {
  const char* label;
  std::string text;
  LowEnd lowEnd;
  double value;  // when accepted
  bool accepted;
};

void PrintTo(const DecimalCase& c, std::ostream* os) { *os << c.label; }

class BoundedDecimal : public ::testing::TestWithParam<DecimalCase> {};

// The range of each case is 0 to 1.
TEST_P(BoundedDecimal, TakesPlainDecimalsWithinTheBoundsOnly) {
  const DecimalCase& c = GetParam();
  if (c.accepted) {
    // Exact equality holds because the expected literals and strtod round the same decimal text to
    // the same double.
    EXPECT_EQ(parseBoundedDecimal("--r", c.text, 0.0, 1.0, "a share", c.lowEnd), c.value);
    return;
  }
  try {
    parseBoundedDecimal("--r", c.text, 0.0, 1.0, "a share", c.lowEnd);
    FAIL() << "took '" << c.text << "'";
  } catch (const UsageError& error) {
    EXPECT_EQ(std::string(error.what()), "--r needs a share, not '" + c.text + "'");
  }
}

// ".5" and "1." are accepted as strtod reads them. "." and "0.1.2" fail on the trailing text.
// "nan", "0x1", "1e-1", "-0.1" and "0,5" already fail the character check.
const DecimalCase kDecimalCases[] = {
    {"zero_included", "0", LowEnd::kIncluded, 0.0, true},
    {"zero_excluded", "0", LowEnd::kExcluded, 0.0, false},
    {"zero_point_zero_excluded", "0.000", LowEnd::kExcluded, 0.0, false},
    {"just_above_zero_excluded", "0.001", LowEnd::kExcluded, 0.001, true},
    {"high_end", "1", LowEnd::kIncluded, 1.0, true},
    {"fraction", "0.25", LowEnd::kIncluded, 0.25, true},
    {"leading_point", ".5", LowEnd::kIncluded, 0.5, true},
    {"trailing_point", "1.", LowEnd::kIncluded, 1.0, true},
    {"above", "1.5", LowEnd::kIncluded, 0.0, false},
    {"empty", "", LowEnd::kIncluded, 0.0, false},
    {"point_only", ".", LowEnd::kIncluded, 0.0, false},
    {"two_points", "0.1.2", LowEnd::kIncluded, 0.0, false},
    {"negative", "-0.1", LowEnd::kIncluded, 0.0, false},
    {"exponent", "1e-1", LowEnd::kIncluded, 0.0, false},
    {"hexadecimal", "0x1", LowEnd::kIncluded, 0.0, false},
    {"not_a_number", "nan", LowEnd::kIncluded, 0.0, false},
    {"comma", "0,5", LowEnd::kIncluded, 0.0, false},
};

INSTANTIATE_TEST_SUITE_P(NumberOption, BoundedDecimal, ::testing::ValuesIn(kDecimalCases),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace tallen
