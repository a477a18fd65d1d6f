#pragma once

#include "tallen/station/history_row.h"
#include "tallen/station/result_history.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tallen {

// How many pictures the slowest and worst lists name.
constexpr std::size_t kReportListLength = 10;

// The results of one hour (UTC).
struct HourCount {
  std::string hour;  // "YYYY-MM-DDTHH"
  std::int64_t results = 0;
  std::int64_t passed = 0;
};

// What a span of the history says about the line.
struct ShiftSummary {
  std::string since;  // the span's start as asked; empty: the history's start
  std::string until;  // its end; empty: now
  std::int64_t results = 0;
  VerdictCounts counts;             // by verdict text, "" for results without a rule
  std::int64_t judged = 0;          // results with a verdict
  std::optional<double> yield;      // passed / judged; none without a judged result
  std::vector<HourCount> perHour;   // every hour from the first result's to the last's
  std::vector<HistoryRow> slowest;  // longest inspections first
  std::vector<HistoryRow> worst;    // highest ratios first: the pictures furthest from good
};

// Summarizes `rows` (any order) of the span since .. until.
ShiftSummary summarizeShift(const std::vector<HistoryRow>& rows, const std::string& since,
                            const std::string& until);

// The summary as the report prints it on standard output.
std::string shiftSummaryText(const ShiftSummary& summary);

}  // namespace tallen
