#pragma once

#include <cstdint>
#include <string>

namespace tallen {

// One judged picture as the results history keeps it. Times are UTC in ISO 8601 with
// milliseconds ("2026-03-10T14:05:09.120Z"), so that their text sorts as the times do.
struct HistoryRow {
  std::int64_t id = 0;           // given by the history when the row is appended
  std::string time;              // when the result was reported
  std::string pathBytes;         // the picture's path exactly as given (any bytes)
  std::string pathText;          // the same as valid UTF-8, bad bytes replaced by U+FFFD
  std::int64_t fileSize = -1;    // the picture's size in bytes; -1 when unknown
  std::string fileModified;      // its modification time; empty when unknown
  std::string modelDigest;       // SHA-256 of tallen-model.json's bytes; empty without one
  int modelSamples = -1;         // the samples that record names; -1 without one
  std::string settings = "{}";   // the inspection settings, a JSON object
  double ratio = 0.0;            // share of defective pixels
  double matchScore = 0.0;       // the template match score
  std::string verdict;           // "pass", "fail", "not located", "refused"; empty: no rule
  std::int64_t largestArea = 0;  // pixels of the largest defect region
  std::int64_t regionCount = 0;  // defect regions found
  std::string regions = "[]";    // the regions, a JSON array
  std::string mapPath;           // the defect map written; empty: none
  std::string overlayPath;       // the overlay written; empty: none
  double durationMs = 0.0;       // how long the inspection took
};

// The verdict texts a row may hold, the empty "no rule" last.
inline constexpr const char* kHistoryVerdicts[] = {"pass", "fail", "not located", "refused", ""};

}  // namespace tallen
