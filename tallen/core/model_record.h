#pragma once

#include "tallen/core/model_settings.h"
#include "tallen/core/working_file_table.h"

#include <opencv2/core.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tallen {

// What a set of working files holds: the template size, how many samples the model weighs, when
// it was written, and the SHA-256 of each file it describes (file name -> lower-case hex). A
// record without samples (0, right after a template cut) describes only the template: a mean and
// threshold left from an earlier template are not part of it.
struct ModelRecord {
  cv::Size templateSize;
  int samples = 0;
  std::string written;  // UTC, "YYYY-MM-DDTHH:MM:SSZ"
  std::map<std::string, std::string> sha256;
  // How every inspection of this model runs; stored only when not the classic defaults.
  ModelSettings settings;
  // The SHA-256 of each registered picture's bytes, in the order registered (as far as known),
  // so that an evaluation can leave out the pictures the model was built from.
  std::vector<std::string> sampleSha256;
};

// The SHA-256 of `bytes` as 64 lower-case hex digits.
std::string sha256Hex(const std::vector<uchar>& bytes);

// The SHA-256 of the file at `path`. Throws ProcedureError naming the file when it cannot be read.
std::string fileSha256(const std::string& path);

// The current time as ModelRecord::written holds it; SOURCE_DATE_EPOCH (seconds), when set,
// stands in for the clock.
std::string currentRecordTime();

// The record as stored: one JSON object, two-space indented, ending in a newline.
std::vector<uchar> encodeModelRecord(const ModelRecord& record);

// Parses stored record text. Throws ProcedureError naming `path` when it is not JSON or lacks a
// field, or a field has the wrong type or an impossible value.
ModelRecord parseModelRecord(const std::string& text, const std::string& path);

// Reads and parses the record at `path`; nullopt when there is no such file. Throws
// ProcedureError naming the file when it cannot be read or parsed.
std::optional<ModelRecord> readModelRecord(const std::string& path = kModelRecordFile);

// The record at `path`, or nullopt when there is none or it cannot be read or parsed: for a call
// that only carries the record's settings forward, where the calls that must trust it check it
// themselves and say why.
std::optional<ModelRecord> readModelRecordIfSound(const std::string& path = kModelRecordFile);

// How one working file compares with the record.
enum class FileState { kMatches, kDiffers, kMissing, kNotRecorded, kWrongSize };

// The state of each of the model's images (template, mean, threshold, in the working file table's
// order) in the current directory against `record`. A file the record does not list is
// kNotRecorded when it exists and kMatches when it is absent too. A listed file with the recorded
// digest whose header declares another size than the record's template size is kWrongSize: the
// record is not its.
std::vector<std::pair<std::string, FileState>> verifyModelRecord(const ModelRecord& record);

// True when every working file is as the record says.
bool recordMatches(const std::vector<std::pair<std::string, FileState>>& states);

// "matches", "differs from the record", "missing", "not in the record", "not of the record's
// template size".
const char* fileStateText(FileState state);

}  // namespace tallen
