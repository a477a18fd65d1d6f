/*
 * Formats times as fixed-width UTC text and reads the times the command line gives: either a span
 * back from a reference time or an ISO 8601 date and time. Any text that fits neither form, or
 * that names an impossible or out-of-range time, throws TimeFormatError. The error message names
 * the text and the forms accepted.
 */
#include "tallen/station/history_time.h"

#include <cstdio>
#include <ctime>
#include <regex>
#include <string>

namespace tallen {
namespace {

// Indexed by the position of the unit letter in kUnits: "90m" gives 90 * 60 = 5400 seconds.
constexpr long long kSecondsPerUnit[] = {1, 60, 3600, 86400, 7 * 86400};
constexpr const char kUnits[] = "smhdw";
// Far enough back for any history, small enough for the clock's arithmetic.
constexpr long long kMaxSpanSeconds = 100LL * 366 * 86400;
// The clock counts nanoseconds in 64 bits: it ends in 2262, and a later year would wrap round to
// the 1800s (a prune "before 2999" deleting nothing).
constexpr int kFirstYear = 1970;
constexpr int kLastYear = 2200;

[[noreturn]] void refuse(const std::string& text) {
  throw TimeFormatError("'" + text +
                        "' is no time: give a span back from now (8h, 2d, 90m, 30s, 1w) or an "
                        "ISO 8601 time (2026-03-10T14:00, with Z or +01:00 for other than local "
                        "time)");
}

}  // namespace

std::string historyTime(Clock::time_point time) {
  const auto sinceEpoch =
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
  // Integer division rounds toward zero, so a time before the epoch gives a negative remainder; -1
  // ms becomes second -1 and 999 ms.
  long long milliseconds = sinceEpoch.count() % 1000;
  std::time_t seconds = static_cast<std::time_t>(sinceEpoch.count() / 1000);
  if (milliseconds < 0) {
    milliseconds += 1000;
    seconds -= 1;
  }
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, milliseconds);
  return text;
}

Clock::time_point parseHistoryTime(const std::string& text, Clock::time_point now) {
  // Nine digits at most keep the product inside 64 bits. 999999999 weeks is about 6e14 seconds,
  // which the span limit then refuses.
  static const std::regex span(R"(([0-9]{1,9})([smhdw]))");
  // Groups: 1 year, 2 month, 3 day, 4 hour, 5 minute, 6 second, 7 fraction, 8 zone; the time parts
  // may be dropped from the right.
  static const std::regex iso(
      R"(([0-9]{4})-([0-9]{2})-([0-9]{2})(?:[T ]([0-9]{2}):([0-9]{2})(?::([0-9]{2})(?:[.,]([0-9]{1,9}))?)?)?(Z|[+-][0-9]{2}:?[0-9]{2})?)");
  std::smatch match;
  if (std::regex_match(text, match, span)) {
    const long long count = std::stoll(match[1]);
    const long long seconds = count * kSecondsPerUnit[std::string(kUnits).find(match[2].str()[0])];
    if (seconds > kMaxSpanSeconds) refuse(text);
    return now - std::chrono::seconds(seconds);
  }
  if (!std::regex_match(text, match, iso)) refuse(text);
  const auto number = [&](int group) { return match[group].matched ? std::stoi(match[group]) : 0; };
  std::tm fields{};
  fields.tm_year = number(1) - 1900;
  fields.tm_mon = number(2) - 1;
  fields.tm_mday = number(3);
  fields.tm_hour = number(4);
  fields.tm_min = number(5);
  fields.tm_sec = number(6);
  // The year is checked first with its own message, which still names the span forms as the other
  // refusals do.
  if (number(1) < kFirstYear || number(1) > kLastYear) {
    throw TimeFormatError("'" + text + "': give a year from " + std::to_string(kFirstYear) +
                          " to " + std::to_string(kLastYear) +
                          ", or a span back from now (8h, 2d)");
  }
  // Seconds up to 60 pass, and the conversion carries a 60 into the next minute.
  if (fields.tm_mon < 0 || fields.tm_mon > 11 || fields.tm_mday < 1 || fields.tm_mday > 31 ||
      fields.tm_hour > 23 || fields.tm_min > 59 || fields.tm_sec > 60) {
    refuse(text);
  }
  const std::tm asGiven = fields;
  std::time_t seconds;
  if (match[8].matched) {
    // timegm reads the fields as UTC and the offset is then taken away: "+01:00" subtracts 3600
    // seconds, so 15:00+01:00 is 14:00 UTC.
    seconds = timegm(&fields);
    const std::string zone = match[8];
    if (zone != "Z") {
      // Both "+01:00" and "-0500" give four digits: the hours come from just after the sign, the
      // minutes from the last two characters.
      const std::string digits = zone.substr(1, 2) + zone.substr(zone.size() - 2);
      const int offset = std::stoi(digits.substr(0, 2)) * 3600 + std::stoi(digits.substr(2)) * 60;
      seconds += zone[0] == '+' ? -offset : offset;
    }
  } else {
    // -1 lets mktime decide from the local rules whether daylight saving applies.
    fields.tm_isdst = -1;
    seconds = std::mktime(&fields);
  }
  // timegm and mktime carry an impossible day (February 30th) into the next month.
  if (fields.tm_mday != asGiven.tm_mday || fields.tm_mon != asGiven.tm_mon) refuse(text);
  auto time = Clock::from_time_t(seconds);
  if (match[7].matched) {
    // Only milliseconds are kept: ".5" becomes "500" and ".123456" becomes "123".
    const std::string fraction = (match[7].str() + "000").substr(0, 3);
    time += std::chrono::milliseconds(std::stoi(fraction));
  }
  return time;
}

}  // namespace tallen
