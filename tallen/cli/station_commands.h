#pragma once

#include "tallen/cli/station_options.h"

#include <cstdio>

namespace tallen {

// Runs history, report or serve in the current working folder: rows, the report's text or the
// server's address to `out`, notes and warnings to `err`. Returns an exit status; throws
// HistoryError, ServeError or a storage error for what stops it.
int runStationCommand(const StationOptions& options, std::FILE* out, std::FILE* err);

}  // namespace tallen
