/*
 * Builds the live page's JSON state from the result history and from the model record beside the
 * working files. stationState calls one helper per field. The history helpers accept a null
 * history and then give null, zero counts or an empty array. modelState reads the record itself
 * and turns any exception into its problem text.
 */
#include "tallen/station/station_state.h"

#include "tallen/core/model_record.h"

#include <ctime>
#include <filesystem>

namespace tallen {
namespace {

using json = nlohmann::json;

// Zeroing the clock fields and setting tm_isdst to -1 lets mktime decide whether daylight saving
// applies at midnight, which may differ from the setting now.
std::string localMidnight(Clock::time_point now) {
  const std::time_t seconds = Clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  local.tm_isdst = -1;
  return historyTime(Clock::from_time_t(std::mktime(&local)));
}

json countsSince(const ResultHistory* history, const std::string& since) {
  VerdictCounts counts = history ? history->countVerdicts(since) : VerdictCounts{};
  json byVerdict = json::object();
  std::int64_t results = 0;
  // Only the verdicts in kHistoryVerdicts are summed, so results is their total; the empty verdict
  // is stored under the key none.
  for (const char* verdict : kHistoryVerdicts) {
    const std::int64_t n = counts[verdict];
    byVerdict[*verdict ? verdict : "none"] = n;
    results += n;
  }
  // Rows without a rule are not judged. For example, 6 pass of 10 judged plus 1 without a rule
  // gives results 11 and yield 0.6.
  const std::int64_t judged = results - counts[""];
  return {{"results", results},
          {"counts", byVerdict},
          {"yield", judged > 0 ? json(static_cast<double>(counts["pass"]) / judged) : json()}};
}

json latestRow(const ResultHistory* history) {
  if (!history) return json();
  HistoryFilter newest;
  newest.newestFirst = true;
  newest.limit = 1;
  const std::vector<HistoryRow> rows = history->rows(newest);
  if (rows.empty()) return json();
  const HistoryRow& row = rows.front();
  // overlay and map point at the row's page address, as in /rows/7/overlay, and are set only when
  // the row has that file.
  const std::string address = "/rows/" + std::to_string(row.id) + "/";
  return {{"id", row.id},
          {"name", std::filesystem::path(row.pathText).filename().string()},
          {"path", row.pathText},
          {"verdict", row.verdict},
          {"ratio", row.ratio},
          {"time", row.time},
          {"overlay", row.overlayPath.empty() ? json() : json(address + "overlay")},
          {"map", row.mapPath.empty() ? json() : json(address + "map")}};
}

json strip(const ResultHistory* history) {
  json verdicts = json::array();
  if (!history) return verdicts;
  HistoryFilter last;
  last.newestFirst = true;
  last.limit = kStripLength;
  const std::vector<HistoryRow> rows = history->rows(last);
  // The rows are fetched newest first to get the last kStripLength, then walked backwards so the
  // strip reads oldest first.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    verdicts.push_back({{"id", it->id}, {"verdict", it->verdict}});
  }
  return verdicts;
}

json modelState() {
  json model = {{"present", false},
                {"samples", nullptr},
                {"written", nullptr},
                {"matches", false},
                {"problem", ""}};
  try {
    const std::optional<ModelRecord> record = readModelRecord();
    if (!record) {
      model["problem"] = std::string("no model record ") + kModelRecordFile;
      return model;
    }
    model["present"] = true;
    model["samples"] = record->samples;
    model["written"] = record->written;
    for (const auto& [file, state] : verifyModelRecord(*record)) {
      // Only the first mismatching file is named; later ones are still verified but not reported.
      if (state != FileState::kMatches && model["problem"] == "") {
        model["problem"] = file + " " + fileStateText(state);
      }
    }
    model["matches"] = model["problem"] == "";
  } catch (const std::exception& error) {
    // An error thrown after the record was read leaves present true but matches false, with the
    // error message as the problem.
    model["problem"] = error.what();
  }
  return model;
}

}  // namespace

json stationState(const ResultHistory* history, Clock::time_point now,
                  const std::string& historyProblem) {
  return {{"now", historyTime(now)},
          {"latest", latestRow(history)},
          {"lastHour", countsSince(history, historyTime(now - std::chrono::hours(1)))},
          {"today", countsSince(history, localMidnight(now))},
          {"strip", strip(history)},
          {"model", modelState()},
          {"history", historyProblem}};
}

}  // namespace tallen
