/*
 * Builds a shift summary from history rows and renders it as plain text. summarizeShift counts
 * verdicts, seeding every known one at zero. It then derives the yield over judged rows only and
 * sorts the rows by id. From that order it fills per-hour counts over every hour from the first to
 * the last, and the slowest and worst lists capped at kReportListLength. shiftSummaryText prints
 * that summary in fixed-width columns and escapes control characters in path names.
 */
#include "tallen/station/shift_summary.h"

#include "tallen/station/history_format.h"
#include "tallen/text/text_escape.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <map>

namespace tallen {
namespace {

constexpr std::size_t kHourLength = 13;  // "YYYY-MM-DDTHH"

// The attribute lets the compiler check each call's arguments against its printf pattern.
// vsnprintf cuts output longer than 511 bytes.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
  char text[512];
  va_list arguments;
  va_start(arguments, pattern);
  std::vsnprintf(text, sizeof text, pattern, arguments);
  va_end(arguments);
  return text;
}

// Parses the 13-character hour as UTC. timegm, unlike mktime, ignores the local zone. The year and
// month are shifted because struct tm counts years from 1900 and months from 0.
std::time_t hourStart(const std::string& hour) {
  std::tm fields{};
  std::sscanf(hour.c_str(), "%4d-%2d-%2dT%2d", &fields.tm_year, &fields.tm_mon, &fields.tm_mday,
              &fields.tm_hour);
  fields.tm_year -= 1900;
  fields.tm_mon -= 1;
  return timegm(&fields);
}

// The inverse of hourStart: it gives the same 13-character form, so the result matches the keys of
// countPerHour.
std::string hourOf(std::time_t time) {
  std::tm utc{};
  gmtime_r(&time, &utc);
  return format("%04d-%02d-%02dT%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                utc.tm_hour);
}

// Every hour from the first to the last, empty ones included, so that a gap shows as one.
std::vector<HourCount> countPerHour(const std::vector<HistoryRow>& rows) {
  // Rows are keyed by the first 13 characters of their time, so every time must begin with its
  // hour in that form. Rows at 13h and 15h give three entries, with 14h at zero, because
  // operator[] inserts an empty count for an hour that has no rows.
  std::map<std::string, HourCount> byHour;
  for (const HistoryRow& row : rows) {
    HourCount& count = byHour[row.time.substr(0, kHourLength)];
    count.results += 1;
    count.passed += row.verdict == "pass" ? 1 : 0;
  }
  std::vector<HourCount> hours;
  if (byHour.empty()) return hours;
  const std::time_t last = hourStart(byHour.rbegin()->first);
  for (std::time_t t = hourStart(byHour.begin()->first); t <= last; t += 3600) {
    HourCount count = byHour[hourOf(t)];
    count.hour = hourOf(t);
    hours.push_back(count);
  }
  return hours;
}

std::vector<HistoryRow> firstByDescending(std::vector<HistoryRow> rows,
                                          double (*key)(const HistoryRow&)) {
  // Rows arrive sorted by id, so the stable sort keeps ties in append order.
  std::stable_sort(rows.begin(), rows.end(),
                   [&](const HistoryRow& a, const HistoryRow& b) { return key(a) > key(b); });
  if (rows.size() > kReportListLength) rows.resize(kReportListLength);
  return rows;
}

const char* verdictLabel(const std::string& verdict) {
  // Returns a pointer into the caller's string, valid only while that string lives.
  return verdict.empty() ? "no rule" : verdict.c_str();
}

}  // namespace

ShiftSummary summarizeShift(const std::vector<HistoryRow>& rows, const std::string& since,
                            const std::string& until) {
  ShiftSummary summary;
  summary.since = since;
  summary.until = until;
  summary.results = static_cast<std::int64_t>(rows.size());
  for (const char* verdict : kHistoryVerdicts) summary.counts[verdict] = 0;
  for (const HistoryRow& row : rows) summary.counts[row.verdict] += 1;
  // Rows without a rule are left out of judged. For example, 3 pass, 1 fail and 2 without a rule
  // give judged 4 and yield 0.75. With judged 0 the yield stays unset.
  summary.judged = summary.results - summary.counts[""];
  if (summary.judged > 0) {
    summary.yield = static_cast<double>(summary.counts["pass"]) / summary.judged;
  }
  std::vector<HistoryRow> ordered = rows;
  // Sorting by id gives append order, which fixes how ties fall in the lists below.
  std::sort(ordered.begin(), ordered.end(),
            [](const HistoryRow& a, const HistoryRow& b) { return a.id < b.id; });
  summary.perHour = countPerHour(ordered);
  summary.slowest = firstByDescending(ordered, [](const HistoryRow& r) { return r.durationMs; });
  summary.worst = firstByDescending(ordered, [](const HistoryRow& r) { return r.ratio; });
  return summary;
}

std::string shiftSummaryText(const ShiftSummary& summary) {
  std::string text = format("results from %s to %s: %lld\n",
                            summary.since.empty() ? "the start" : summary.since.c_str(),
                            summary.until.empty() ? "now" : summary.until.c_str(),
                            static_cast<long long>(summary.results));
  for (const char* verdict : kHistoryVerdicts) {
    text += format("  %-12s %8lld\n", verdictLabel(verdict),
                   static_cast<long long>(summary.counts.at(verdict)));
  }
  // An unset yield prints a dash instead of a percentage.
  if (summary.yield) {
    text += format("yield %.1f %% (%lld passed of %lld judged)\n", *summary.yield * 100.0,
                   static_cast<long long>(summary.counts.at("pass")),
                   static_cast<long long>(summary.judged));
  } else {
    text += "yield - (no judged result)\n";
  }
  text += "results per hour (UTC)\n";
  for (const HourCount& hour : summary.perHour) {
    text += format("  %s  %6lld  (%lld passed)\n", hour.hour.c_str(),
                   static_cast<long long>(hour.results), static_cast<long long>(hour.passed));
  }
  text += "slowest\n";
  for (const HistoryRow& row : summary.slowest) {
    text += format("  %9.1f ms  ", row.durationMs) + escapeControlCharacters(row.pathText) + "\n";
  }
  text += "worst\n";
  for (const HistoryRow& row : summary.worst) {
    text += format("  %.4f  %-11s  ", row.ratio, verdictLabel(row.verdict)) +
            escapeControlCharacters(row.pathText) + "\n";
  }
  return text;
}

}  // namespace tallen
