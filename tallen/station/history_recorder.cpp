/*
 * Opens the database on the first recorded row and reopens it after any failure; a run of failures
 * is reported once, and so is the recovery that ends it.
 */
#include "tallen/station/history_recorder.h"

#include <utility>

namespace tallen {

HistoryRecorder::HistoryRecorder(bool enabled, std::function<void(const std::string&)> report,
                                 std::string path)
    : enabled_(enabled), report_(std::move(report)), path_(std::move(path)) {}

HistoryRecorder::~HistoryRecorder() = default;

void HistoryRecorder::record(const HistoryRow& row) {
  if (!enabled_) return;
  try {
    if (!history_) history_ = std::make_unique<ResultHistory>(path_);
    history_->append(row);
  } catch (const std::exception& error) {
    // history_ is dropped so that the next row opens the database afresh instead of reusing a
    // failed one.
    ++lostRows_;
    history_.reset();
    if (!failing_) {
      report_(std::string(error.what()) +
              "; the inspections go on, their results not kept in the history");
    }
    failing_ = true;
    return;
  }
  // lostRows_ is never reset, so the count covers every row lost in the run, not only the latest
  // gap.
  if (failing_) {
    failing_ = false;
    report_(path_ + ": results are kept again (" + std::to_string(lostRows_) +
            " missing from the history)");
  }
}

}  // namespace tallen
