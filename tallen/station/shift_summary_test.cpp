/*
 * Checks summarizeShift and shiftSummaryText against a shift of eleven results counted by hand,
 * and against an empty history. The fixture gives its rows distinct names (p1 to p11), ids and
 * durations so that the slowest and worst lists can be checked by name. Its silent hour checks
 * that perHour keeps hours without results.
 */
#include "tallen/station/shift_summary.h"

#include "tallen/station/station_test_support.h"

#include <gtest/gtest.h>

namespace tallen {
namespace {

using station_testing::sampleRow;

// Eleven results over three hours with a silent hour between, counted by hand:
//   13h: pass, pass, fail, not located        -> 4 results, 2 passed
//   14h: none
//   15h: pass, pass, pass, refused, fail, (no rule), pass -> 7 results, 4 passed
//   all: pass 6, fail 2, not located 1, refused 1, no rule 1; judged 10; yield 6/10
std::vector<HistoryRow> shiftFixture() {
  // One entry per result, in table order; that order gives each row its name and id, p1 and 1 for
  // the first.
  const struct {
    const char* time;
    const char* verdict;
    double ratio;
    double ms;
  } results[] = {
      {"2026-03-10T13:05:00.000Z", "pass", 0.0001, 40},
      {"2026-03-10T13:10:00.000Z", "pass", 0.0002, 41},
      {"2026-03-10T13:20:00.000Z", "fail", 0.0300, 95},
      {"2026-03-10T13:59:59.999Z", "not located", 0.2000, 30},
      {"2026-03-10T15:00:00.000Z", "pass", 0.0000, 42},
      {"2026-03-10T15:01:00.000Z", "pass", 0.0010, 43},
      {"2026-03-10T15:02:00.000Z", "pass", 0.0020, 44},
      {"2026-03-10T15:03:00.000Z", "refused", 0.0, 12},
      {"2026-03-10T15:04:00.000Z", "fail", 0.0500, 120},
      {"2026-03-10T15:05:00.000Z", "", 0.0040, 45},
      {"2026-03-10T15:06:00.000Z", "pass", 0.0003, 46},
  };
  std::vector<HistoryRow> rows;
  for (const auto& r : results) {
    // rows.size() + 1 is taken before the push, so the names run p1..p11 and match the ids set on
    // the next line.
    HistoryRow row = sampleRow("p" + std::to_string(rows.size() + 1), r.verdict, r.ratio, r.time);
    row.id = static_cast<std::int64_t>(rows.size()) + 1;
    row.durationMs = r.ms;
    rows.push_back(row);
  }
  return rows;
}

TEST(ShiftSummary, CountsAHandCountedShift) {
  const ShiftSummary summary = summarizeShift(shiftFixture(), "2026-03-10T13:00:00.000Z", "");
  EXPECT_EQ(summary.results, 11);
  EXPECT_EQ(summary.counts,
            (VerdictCounts{{"pass", 6}, {"fail", 2}, {"not located", 1}, {"refused", 1}, {"", 1}}));
  EXPECT_EQ(summary.judged, 10);
  ASSERT_TRUE(summary.yield);
  EXPECT_DOUBLE_EQ(*summary.yield, 0.6);
  // Three hours, not two: 14h has no result yet lies between the first result's hour and the
  // last's.
  ASSERT_EQ(summary.perHour.size(), 3u);
  EXPECT_EQ(summary.perHour[0].hour, "2026-03-10T13");
  EXPECT_EQ(summary.perHour[0].results, 4);
  EXPECT_EQ(summary.perHour[0].passed, 2);
  EXPECT_EQ(summary.perHour[1].hour, "2026-03-10T14");
  EXPECT_EQ(summary.perHour[1].results, 0);
  EXPECT_EQ(summary.perHour[2].results, 7);
  EXPECT_EQ(summary.perHour[2].passed, 4);
  // p9 took 120 ms and p3 95 ms, the two longest; in the worst list, p4's ratio 0.2 comes before
  // p9's 0.05.
  EXPECT_EQ(summary.slowest.front().pathText, "p9");
  EXPECT_EQ(summary.slowest[1].pathText, "p3");
  EXPECT_EQ(summary.worst.front().pathText, "p4");
  EXPECT_EQ(summary.worst[1].pathText, "p9");
  // There are eleven results but only ten are listed, because the worst list is cut to
  // kReportListLength.
  EXPECT_EQ(summary.worst.size(), kReportListLength);
}

TEST(ShiftSummary, TextStatesTheCountsAndYield) {
  const std::string text =
      shiftSummaryText(summarizeShift(shiftFixture(), "2026-03-10T13:00:00.000Z", ""));
  // Each fragment only has to appear somewhere in the text; their order and the lines between them
  // are not checked.
  for (const char* part :
       {"results from 2026-03-10T13:00:00.000Z to now: 11", "  pass                6",
        "  not located         1", "  no rule             1",
        "yield 60.0 % (6 passed of 10 judged)", "2026-03-10T14       0  (0 passed)", "120.0 ms  p9",
        "0.2000  not located  p4"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << " in\n" << text;
  }
}

// With nothing judged, the yield is left empty, so the text says so instead of printing 0.0 %.
TEST(ShiftSummary, AnEmptySpanHasNoYieldRatherThanAZeroOne) {
  const ShiftSummary summary = summarizeShift({}, "", "");
  EXPECT_EQ(summary.results, 0);
  EXPECT_FALSE(summary.yield);
  EXPECT_TRUE(summary.perHour.empty());
  EXPECT_NE(shiftSummaryText(summary).find("yield - (no judged result)"), std::string::npos);
}

}  // namespace
}  // namespace tallen
