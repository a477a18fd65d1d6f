/*
 * Checks the history's time text and each form parseHistoryTime accepts or refuses. Every case
 * uses a fixed reference time, so spans give known results.
 */
#include "tallen/station/history_time.h"

#include <gtest/gtest.h>

namespace tallen {
namespace {

// 2026-03-10T14:05:09.120Z
const Clock::time_point kNow = Clock::from_time_t(1773151509) + std::chrono::milliseconds(120);

TEST(HistoryTime, IsUtcWithMillisecondsSoThatItsTextSortsAsTime) {
  EXPECT_EQ(historyTime(kNow), "2026-03-10T14:05:09.120Z");
  EXPECT_EQ(historyTime(Clock::from_time_t(0)), "1970-01-01T00:00:00.000Z");
  // One millisecond earlier sorts first, since the fixed width makes text order follow time order.
  EXPECT_LT(historyTime(kNow - std::chrono::milliseconds(1)), historyTime(kNow));
}

struct TimeCase {
  const char* text;
  const char* expected;  // as historyTime gives it
};

class HistoryTimeParse : public ::testing::TestWithParam<TimeCase> {};

TEST_P(HistoryTimeParse, GivesTheTimeNamed) {
  EXPECT_EQ(historyTime(parseHistoryTime(GetParam().text, kNow)), GetParam().expected);
}

// Spans count back from kNow, and zoned times are compared in UTC, so the parse must remove any
// offset; "0h" gives kNow itself.
const TimeCase kTimeCases[] = {
    {"8h", "2026-03-10T06:05:09.120Z"},
    {"2d", "2026-03-08T14:05:09.120Z"},
    {"90m", "2026-03-10T12:35:09.120Z"},
    {"30s", "2026-03-10T14:04:39.120Z"},
    {"1w", "2026-03-03T14:05:09.120Z"},
    {"0h", "2026-03-10T14:05:09.120Z"},
    {"2026-03-10Z", "2026-03-10T00:00:00.000Z"},
    {"2026-03-10T14:00Z", "2026-03-10T14:00:00.000Z"},
    {"2026-03-10 14:00:05Z", "2026-03-10T14:00:05.000Z"},
    {"2026-03-10T14:00:05.5Z", "2026-03-10T14:00:05.500Z"},
    {"2026-03-10T14:00:05,250Z", "2026-03-10T14:00:05.250Z"},
    {"2026-03-10T15:00+01:00", "2026-03-10T14:00:00.000Z"},
    {"2026-03-10T09:00-0500", "2026-03-10T14:00:00.000Z"},
    {"2024-02-29T00:00Z", "2024-02-29T00:00:00.000Z"},
};

INSTANTIATE_TEST_SUITE_P(HistoryTime, HistoryTimeParse, ::testing::ValuesIn(kTimeCases));

TEST(HistoryTime, WithoutAZoneIsLocalTime) {
  std::tm local{};
  local.tm_year = 2026 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 10;
  local.tm_hour = 14;
  local.tm_isdst = -1;
  // The expected value is built with mktime too, so the test holds in any local time zone.
  EXPECT_EQ(parseHistoryTime("2026-03-10T14:00", kNow), Clock::from_time_t(std::mktime(&local)));
}

class HistoryTimeRefused : public ::testing::TestWithParam<const char*> {};

TEST_P(HistoryTimeRefused, NamesTheTextAndTheFormsTaken) {
  try {
    parseHistoryTime(GetParam(), kNow);
    ADD_FAILURE() << "accepted " << GetParam();
  } catch (const TimeFormatError& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find(std::string("'") + GetParam() + "'"), std::string::npos) << message;
    // Every refusal, including the one for the year range, must name the span forms.
    EXPECT_NE(message.find("8h"), std::string::npos) << message;
  }
}

// The refusals cover: an empty text; a number or a unit alone; a sign or a space; an unknown unit;
// a one-digit month; an impossible or non-leap February day; out-of-range fields; a short offset;
// a span over the limit; and years outside the range.
INSTANTIATE_TEST_SUITE_P(HistoryTime, HistoryTimeRefused,
                         ::testing::Values("", "8", "h", "-8h", "8y", "8 h", "yesterday",
                                           "2026-3-10", "2026-02-30", "2025-02-29", "2026-13-01",
                                           "2026-03-10T25:00Z", "2026-03-10T14:60",
                                           "2026-03-10T14:00+1", "999999999w", "2999-01-01",
                                           "1969-12-31Z"));

}  // namespace
}  // namespace tallen
