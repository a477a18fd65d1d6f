#pragma once

#include "tallen/cli/picture_verdict.h"
#include "tallen/station/history_row.h"
#include "tallen/station/history_time.h"

namespace tallen {

// The history row of one reported picture, judged at `now` in the current working folder: the
// picture file's size and time, the digest and sample count of the model record beside the
// working files, and the settings it was judged with.
HistoryRow historyRowOf(const InspectionOutcome& outcome, const InspectionSettings& settings,
                        Clock::time_point now = Clock::now());

}  // namespace tallen
