#pragma once

#include "tallen/station/history_row.h"
#include "tallen/station/result_history.h"

#include <functional>
#include <memory>
#include <string>

namespace tallen {

// Appends the results of one run to the history, opening the database at the first row so that
// a run that judges nothing leaves the folder as it was. A database that cannot be opened or
// written is reported once through `report`, not at every picture, and the run goes on: the
// verdicts matter more than their log. Each later row tries again, so a watch whose disk was full
// keeps its history once there is room; that recovery is reported with the count of rows lost.
// Off, it records nothing.
class HistoryRecorder {
 public:
  HistoryRecorder(bool enabled, std::function<void(const std::string&)> report,
                  std::string path = kResultHistoryFile);
  ~HistoryRecorder();

  // Appends `row`; never throws for the database.
  void record(const HistoryRow& row);

  bool enabled() const { return enabled_; }
  // Rows that could not be kept in this run.
  std::size_t lostRows() const { return lostRows_; }

 private:
  bool enabled_;
  bool failing_ = false;
  std::size_t lostRows_ = 0;
  std::function<void(const std::string&)> report_;
  std::string path_;
  std::unique_ptr<ResultHistory> history_;
};

}  // namespace tallen
