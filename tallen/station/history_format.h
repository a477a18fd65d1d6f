#pragma once

#include "tallen/station/history_row.h"

#include <string>

namespace tallen {

// How `history` prints its rows.
enum class HistoryFormat { kText, kCsv, kJson };

// `bytes` as valid UTF-8: every byte that is not part of a well-formed sequence becomes U+FFFD.
std::string readableText(const std::string& bytes);

// The line before the rows: column names for text and csv; empty for json.
std::string historyHeader(HistoryFormat format);

// One row, without a newline:
//   text  time, verdict ("-" without a rule), ratio, score, path, aligned for reading;
//   csv   id,time,path,file_size,file_modified,model_digest,model_samples,ratio,match_score,
//         verdict,largest_area,region_count,duration_ms,map,overlay,settings,regions
//         (RFC 4180 quoting; control characters of paths as C escapes);
//   json  one object: id, time, path, fileSize, fileModified, modelDigest, modelSamples,
//         settings (object), ratio, matchScore, verdict, largestArea, regionCount, regions
//         (array), map, overlay, durationMs.
std::string historyLine(const HistoryRow& row, HistoryFormat format);

}  // namespace tallen
