#include "tallen/cli/history_entry.h"

#include "tallen/cli/outcome_reporter.h"
#include "tallen/cli/settings_text.h"
#include "tallen/core/model_record.h"
#include "tallen/core/working_files.h"
#include "tallen/station/history_format.h"

#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>

namespace tallen {
namespace {

// The model's settings the picture was judged with, and where its files were asked for.
std::string settingsJson(const InspectionOutcome& outcome, const InspectionSettings& settings) {
  nlohmann::ordered_json object = settingsObject(outcome.settings);
  object["map"] = settings.mapDirectory;
  object["overlay"] = settings.overlayDirectory;
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void describePictureFile(const std::string& path, HistoryRow& row) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return;
  row.fileSize = status.st_size;
  row.fileModified = historyTime(Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(status.st_mtim.tv_sec) +
      std::chrono::nanoseconds(status.st_mtim.tv_nsec))));
}

// The record as it is now: a model registered meanwhile by another process is the one used.
void describeModel(HistoryRow& row) {
  const std::optional<std::vector<uchar>> bytes = readWorkingFileBytes(kModelRecordFile);
  if (!bytes) return;
  row.modelDigest = sha256Hex(*bytes);
  try {
    row.modelSamples =
        parseModelRecord(std::string(bytes->begin(), bytes->end()), kModelRecordFile).samples;
  } catch (const std::exception&) {
    // A damaged record still has a digest; inspect has warned about it.
  }
}

}  // namespace

HistoryRow historyRowOf(const InspectionOutcome& outcome, const InspectionSettings& settings,
                        Clock::time_point now) {
  HistoryRow row;
  row.time = historyTime(now);
  row.pathBytes = outcome.path;
  row.pathText = readableText(outcome.path);
  describePictureFile(outcome.path, row);
  describeModel(row);
  row.settings = settingsJson(outcome, settings);
  row.largestArea = outcome.largestArea;
  row.regionCount = static_cast<std::int64_t>(outcome.regions.size());
  row.regions = regionsJson(outcome.regions).dump(-1, ' ', false,
                                                   nlohmann::json::error_handler_t::replace);
  row.ratio = outcome.ratio;
  row.matchScore = outcome.match.score;
  row.verdict = outcome.verdict ? verdictText(*outcome.verdict) : "";
  row.mapPath = outcome.mapPath;
  row.overlayPath = outcome.overlayPath;
  row.durationMs = outcome.durationMs;
  return row;
}

}  // namespace tallen
