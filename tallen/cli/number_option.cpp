/*
 * Parses numeric option values strictly. The text is first limited to digits, or digits and points
 * for decimals, and only then converted and range-checked; every failure throws the UsageError
 * built by refuse.
 */
#include "tallen/cli/number_option.h"

#include "tallen/cli/command_line_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace tallen {
namespace {

[[noreturn]] void refuse(const std::string& name, const std::string& text,
                         const std::string& what) {
  throw UsageError(name + " needs " + what + ", not '" + text + "'");
}

bool madeOf(const std::string& text, const char* characters) {
  return !text.empty() && text.find_first_not_of(characters) == std::string::npos;
}

}  // namespace

int parseBoundedInteger(const std::string& name, const std::string& text, long low, long high,
                        const std::string& what) {
  // strtol alone would take a sign, leading spaces and trailing text.
  if (!madeOf(text, "0123456789")) refuse(name, text, what);
  // strtol sets errno only on failure, so it is cleared first. ERANGE catches text past long, for
  // example a run of 23 nines.
  errno = 0;
  const long value = std::strtol(text.c_str(), nullptr, 10);
  if (errno == ERANGE || value < low || value > high) refuse(name, text, what);
  return static_cast<int>(value);
}

double parseBoundedDecimal(const std::string& name, const std::string& text, double low,
                           double high, const std::string& what, LowEnd lowEnd) {
  // strtod alone would take a sign, exponents, hexadecimal, "inf" and "nan".
  if (!madeOf(text, "0123456789.")) refuse(name, text, what);
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // With kExcluded the low end itself fails: "0.000" converts to 0, and 0 <= 0 refuses it.
  const bool belowRange = lowEnd == LowEnd::kIncluded ? value < low : value <= low;
  if (*end != '\0' || !std::isfinite(value) || belowRange || value > high) {
    // *end catches what strtod stops short of: "0.1.2" stops at the second point, and "." converts
    // nothing, leaving end at the start.
    refuse(name, text, what);
  }
  return value;
}

}  // namespace tallen
