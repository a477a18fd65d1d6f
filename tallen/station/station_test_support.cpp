/*
 * Builds a fixed history row for tests. Only the name, verdict, ratio and time vary; the name
 * fills both path fields, and every other field holds a constant value.
 */
#include "tallen/station/station_test_support.h"

namespace tallen::station_testing {

HistoryRow sampleRow(const std::string& name, const std::string& verdict, double ratio,
                     const std::string& time) {
  HistoryRow row;
  row.time = time;
  row.pathBytes = name;
  row.pathText = name;
  row.fileSize = 51234;
  row.fileModified = "2026-03-10T13:59:58.000Z";
  row.modelDigest = std::string(64, 'a');
  row.modelSamples = 8;
  row.settings = R"({"maxRatio":0.005,"minScore":0.9})";
  row.ratio = ratio;
  row.matchScore = 0.995;
  row.verdict = verdict;
  row.durationMs = 42.5;
  return row;
}

}  // namespace tallen::station_testing
