#pragma once

#include <string>

namespace tallen {

// The value of a numeric option: a whole number from `low` to `high` written in plain digits
// ("12"; not "+12", "1e2", " 12" or past the end of long). Throws UsageError
// "<name> needs <what>, not '<text>'" for anything else.
int parseBoundedInteger(const std::string& name, const std::string& text, long low, long high,
                        const std::string& what);

// Whether the low end of a decimal option's range is allowed itself.
enum class LowEnd { kIncluded, kExcluded };

// The value of a numeric option: a number from `low` to `high` in plain decimal notation ("0.25",
// "3", "3."; not "-1", "1e-1", "nan" or "1.2.3"). Throws UsageError as parseBoundedInteger does.
double parseBoundedDecimal(const std::string& name, const std::string& text, double low,
                           double high, const std::string& what,
                           LowEnd lowEnd = LowEnd::kIncluded);

}  // namespace tallen
