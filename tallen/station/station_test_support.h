#pragma once

#include "tallen/station/history_row.h"

#include <string>

namespace tallen::station_testing {

// A row as an inspection gives it: `name` as the path, this verdict, ratio and time.
HistoryRow sampleRow(const std::string& name, const std::string& verdict, double ratio,
                     const std::string& time);

}  // namespace tallen::station_testing
