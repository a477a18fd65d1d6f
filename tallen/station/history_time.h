#pragma once

#include <chrono>
#include <stdexcept>
#include <string>

namespace tallen {

using Clock = std::chrono::system_clock;

// A time the command line cannot read; the message says which forms it takes.
class TimeFormatError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// `time` as the history stores it: UTC, "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string historyTime(Clock::time_point time);

// The time `text` names, for --since, --until and --prune-before:
//   a span back from `now`: a whole number and s, m, h, d or w ("8h", "2d", "90m");
//   ISO 8601: "2026-03-10", "2026-03-10T14:00", "2026-03-10T14:00:05" (a space for the T, and
//   fractions of a second, allowed), followed by "Z" or an offset "+01:00" / "-0500"; without
//   either it is local time.
// Throws TimeFormatError naming the text.
Clock::time_point parseHistoryTime(const std::string& text, Clock::time_point now);

}  // namespace tallen
