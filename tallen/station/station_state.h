#pragma once

#include "tallen/station/history_time.h"
#include "tallen/station/result_history.h"

#include <nlohmann/json.hpp>

#include <string>

namespace tallen {

// How many verdicts the live page's strip shows.
constexpr std::size_t kStripLength = 50;

// What the live page shows, as of `now`:
//   latest    the newest row: id, name (the picture's file name), path, verdict, ratio, time,
//             and overlay / map: the page's address of that file, or null; null without rows;
//   lastHour, today  results, counts by verdict ("none" for no rule) and yield (passed over
//             judged, null without a judged one), since an hour ago and since local midnight;
//   strip     the last kStripLength rows' id and verdict, oldest first;
//   model     the record beside the working files: present, samples, written, matches (the
//             working files are as it says) and problem (why not, or empty);
//   history   empty, or why the history cannot be read.
// `history` may be null (no database yet).
nlohmann::json stationState(const ResultHistory* history, Clock::time_point now,
                            const std::string& historyProblem = "");

}  // namespace tallen
