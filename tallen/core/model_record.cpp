/*
 * Writes, reads and checks the JSON record of a registered model: template size, sample count,
 * writing time, SHA-256 digests of the model images, and optionally settings and per-sample
 * digests. encodeModelRecord writes keys in a fixed order, with the table's images first.
 * readModelRecord reads a size-limited file, and parseModelRecord refuses any format, type or
 * range other than what the encoder writes, turning library errors into ProcedureError.
 * verifyModelRecord rereads each model image listed in kWorkingFileTable and compares its digest
 * and header size with the record; recordMatches reduces those states to a single verdict.
 */
#include "tallen/core/model_record.h"

#include "tallen/core/picture_file.h"
#include "tallen/core/procedure_error.h"
#include "tallen/core/regular_file.h"
#include "tallen/core/working_file_table.h"
#include "tallen/core/working_files.h"

#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace tallen {
namespace {

using nlohmann::json;

// Raised when the layout of the record changes in a way older readers cannot follow.
constexpr int kRecordFormat = 1;
// Indentation used when the record is written, so that a person can read the file.
constexpr int kJsonIndent = 2;
// 32 digest bytes at two hex digits each.
constexpr size_t kSha256HexDigits = 64;

// Only lowercase digits are accepted, matching what sha256Hex writes, so an uppercase digest is
// refused here instead of later comparing unequal.
bool isHexDigest(const std::string& text) {
  return text.size() == kSha256HexDigits &&
         text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Unset limits are written as null, which parseSettings reads back as unset, so a record
// round-trips its settings.
nlohmann::ordered_json settingsJson(const ModelSettings& s) {
  nlohmann::ordered_json object = {
      {"sigma", s.sigma},     {"widen", s.widen},       {"gain", s.gain},
      {"median", s.median},   {"care", s.care},         {"outline", s.outline},
      {"minScore", s.minScore}, {"history", s.history},
  };
  object["maxRatio"] = s.maxRatio ? nlohmann::ordered_json(*s.maxRatio) : nullptr;
  object["maxArea"] = s.maxArea ? nlohmann::ordered_json(*s.maxArea) : nullptr;
  return object;
}

// Every key is optional (a missing one keeps its default), but a present one must have its type
// and range: a hand edit must not judge pictures by a value nobody meant.
ModelSettings parseSettings(const json& object, const std::string& path) {
  if (!object.is_object()) throw ProcedureError(path + ": settings must be a JSON object");
  ModelSettings s;
  // An absent key keeps the default; any JSON number, integer or not, is accepted.
  const auto number = [&](const char* key, double& value) {
    if (!object.contains(key)) return;
    if (!object.at(key).is_number()) throw ProcedureError(path + ": setting " + key + " must be a number");
    value = object.at(key).get<double>();
  };
  const auto flag = [&](const char* key, bool& value) {
    if (!object.contains(key)) return;
    if (!object.at(key).is_boolean()) throw ProcedureError(path + ": setting " + key + " must be true or false");
    value = object.at(key).get<bool>();
  };
  // Uses at(), so callers check contains() first. A float such as 3.0 is not an integer here and
  // is refused.
  const auto integer = [&](const char* key) -> std::optional<int> {
    const json& value = object.at(key);
    if (!value.is_number_integer() || value.get<long long>() < 0 || value.get<long long>() > INT32_MAX) {
      throw ProcedureError(path + ": setting " + key + " must be a whole number from 0");
    }
    return static_cast<int>(value.get<long long>());
  };
  number("sigma", s.sigma);
  // integer() either returns a value or throws, so the dereference always has a value.
  if (object.contains("widen")) s.widen = *integer("widen");
  flag("gain", s.gain);
  flag("median", s.median);
  flag("care", s.care);
  flag("outline", s.outline);
  number("minScore", s.minScore);
  flag("history", s.history);
  // Null counts the same as absent, matching how settingsJson writes an unset limit.
  if (object.contains("maxRatio") && !object.at("maxRatio").is_null()) {
    double limit = 0.0;
    number("maxRatio", limit);
    s.maxRatio = limit;
  }
  if (object.contains("maxArea") && !object.at("maxArea").is_null()) s.maxArea = integer("maxArea");
  // checkModelSettings reports ranges with std::invalid_argument; this converts it so callers see
  // one error type that carries the path.
  try {
    checkModelSettings(s);
  } catch (const std::invalid_argument& e) {
    throw ProcedureError(path + ": setting out of range: " + e.what());
  }
  return s;
}

// A sample count one below int's limit, so that the next sample's number still fits.
constexpr long long kMaxSamples = 2147483646LL;
// The largest int, the most a cv::Size side can hold.
constexpr long long kMaxSide = 2147483647LL;

// A record is a few hundred bytes; far more is not one.
constexpr std::size_t kMaxRecordBytes = 1 << 20;

// Appended to wholeField's messages as the way out.
constexpr char kRemedy[] = "register the template and the samples again";

// The whole number stored under `name` in `object`, refused unless it is written as an integer
// (not 8.5, not "3") from `lowest` to `highest`: a wrapped or truncated value would make the model
// another one than the file says.
int wholeField(const json& object, const char* name, const std::string& label, long long lowest,
               long long highest, const std::string& path) {
  // at() throws when the field is missing; parseModelRecord catches that and reports a missing or
  // malformed field.
  const json& value = object.at(name);
  if (!value.is_number_integer()) {
    throw ProcedureError(path + ": model record with a missing or malformed field (" + label +
                          " " + value.dump() + " is not a whole number; " + kRemedy + ")");
  }
  // nlohmann stores non-negative integers as unsigned, so those are compared against the upper
  // bound before any cast. For example, 2147483647 samples is above kMaxSamples and is refused,
  // and a value like 4294967296 is refused rather than wrapped.
  const bool inRange =
      value.is_number_unsigned()
          ? value.get<unsigned long long>() <= static_cast<unsigned long long>(highest) &&
                static_cast<long long>(value.get<unsigned long long>()) >= lowest
          : value.get<long long>() >= lowest && value.get<long long>() <= highest;
  if (!inRange) {
    throw ProcedureError(path + ": model record with an impossible " + label + " " +
                          value.dump() + " (it must be from " + std::to_string(lowest) + " to " +
                          std::to_string(highest) + "; " + kRemedy + ")");
  }
  // The value is already known to lie in range, so the conversion to int is exact.
  return static_cast<int>(value.get<long long>());
}

// The size a working file's header declares; an empty size when it declares none, so that it
// differs from every record.
cv::Size declaredSize(const std::string& path) {
  // A PictureError becomes an empty size. Records hold sides of at least 1, so such a file never
  // matches and is reported as kWrongSize.
  try {
    return readPictureHeader(path).size;
  } catch (const PictureError&) {
    return cv::Size();
  }
}

}  // namespace

// One-shot EVP digest; each byte becomes its high nibble's digit then its low nibble's, so byte
// 0x3a gives "3a".
std::string sha256Hex(const std::vector<uchar>& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw ProcedureError("SHA-256 is not available from the crypto library");
  }
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0xf];
  }
  return text;
}

// A file that cannot be read is an error, never the digest of nothing.
std::string fileSha256(const std::string& path) {
  const std::optional<std::vector<uchar>> bytes = readWorkingFileBytes(path);
  if (!bytes) throw ProcedureError(path + ": cannot be read for its digest");
  return sha256Hex(*bytes);
}

std::string currentRecordTime() {
  // SOURCE_DATE_EPOCH fixes the time, for byte-identical records in reproducible runs and tests.
  std::time_t now = std::time(nullptr);
  // Only text that is entirely a non-negative decimal replaces the clock; anything else leaves the
  // current time.
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
    char* end = nullptr;
    const long long seconds = std::strtoll(epoch, &end, 10);
    if (*epoch != '\0' && *end == '\0' && seconds >= 0) now = static_cast<std::time_t>(seconds);
  }
  std::tm utc{};
  // gmtime_r fills a caller-owned struct, so concurrent callers do not share the static result
  // that gmtime uses.
  gmtime_r(&now, &utc);
  char text[32];
  // Formats ISO 8601 UTC with a Z suffix, 20 characters, well inside the buffer.
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::vector<uchar> encodeModelRecord(const ModelRecord& record) {
  // The model's images first, in the table's order, for a person reading the file.
  nlohmann::ordered_json digests = nlohmann::ordered_json::object();
  for (const WorkingFileEntry& file : kWorkingFileTable) {
    if (!isModelImage(file.role)) continue;
    const auto found = record.sha256.find(file.name);
    if (found != record.sha256.end()) digests[file.name] = found->second;
  }
  // Names the table does not list still go into the record, after the table's images.
  for (const auto& [name, digest] : record.sha256) {
    if (!digests.contains(name)) digests[name] = digest;
  }
  nlohmann::ordered_json object = {
      {"format", kRecordFormat},
      {"templateSize",
       {{"width", record.templateSize.width}, {"height", record.templateSize.height}}},
      {"samples", record.samples},
      {"written", record.written},
      {"sha256", digests},
  };
  // Absent for classic settings and unknown samples, so that such records stay as they were.
  if (record.settings != ModelSettings()) object["settings"] = settingsJson(record.settings);
  // Omitted when empty, and parsing leaves it empty when absent, so the round trip holds.
  if (!record.sampleSha256.empty()) object["sampleSha256"] = record.sampleSha256;
  // The trailing newline makes the file end as a text file does.
  const std::string text = object.dump(kJsonIndent) + "\n";
  return std::vector<uchar>(text.begin(), text.end());
}

ModelRecord parseModelRecord(const std::string& text, const std::string& path) {
  // With exceptions turned off, invalid JSON comes back as a discarded value instead of throwing.
  const json object = json::parse(text, nullptr, false);
  if (object.is_discarded() || !object.is_object()) {
    throw ProcedureError(path + ": not a model record (not a JSON object)");
  }
  try {
    const json& format = object.at("format");
    // The format must be the integer itself; 1.0 is refused because it is stored as a float.
    if (!format.is_number_integer() || format != kRecordFormat) {
      throw ProcedureError(path + ": model record of an unknown format " +
                            object.at("format").dump() + " (written by a newer version?)");
    }
    ModelRecord record;
    const json& size = object.at("templateSize");
    record.templateSize.width = wholeField(size, "width", "template width", 1, kMaxSide, path);
    record.templateSize.height = wholeField(size, "height", "template height", 1, kMaxSide, path);
    record.samples = wholeField(object, "samples", "sample count", 0, kMaxSamples, path);
    // get<std::string> throws on a non-string, and the catch below turns that into a
    // ProcedureError.
    record.written = object.at("written").get<std::string>();
    for (const auto& [name, digest] : object.at("sha256").items()) {
      record.sha256[name] = digest.get<std::string>();
    }
    // Every digest is read before any is checked, so a single malformed one rejects the whole
    // record.
    for (const auto& [name, digest] : record.sha256) {
      if (!isHexDigest(digest)) {
        throw ProcedureError(path + ": model record with a malformed SHA-256 for " + name);
      }
    }
    if (object.contains("settings")) record.settings = parseSettings(object.at("settings"), path);
    if (object.contains("sampleSha256")) {
      record.sampleSha256 = object.at("sampleSha256").get<std::vector<std::string>>();
      for (const std::string& digest : record.sampleSha256) {
        if (!isHexDigest(digest)) {
          throw ProcedureError(path + ": model record with a malformed sample SHA-256");
        }
      }
    }
    return record;
  } catch (const json::exception& e) {
    throw ProcedureError(path + ": model record with a missing or malformed field (" +
                          std::string(e.what()) + ")");
  }
}

// Returns nullopt only for a missing file; every other failure throws with a remedy attached.
std::optional<ModelRecord> readModelRecord(const std::string& path) {
  RegularFile file(path);
  if (file.missing()) return std::nullopt;
  const auto cannotRead = [&path](const std::string& why) {
    return ProcedureError(path + ": model record " + why +
                           "; make it a readable file, or remove it and register again");
  };
  if (!file.isOpen()) {
    const std::string& problem = file.problem();
    // Rewords RegularFile's own problem texts into the record's phrasing; any other problem is
    // passed through as it is.
    if (problem == "it is a directory") throw cannotRead("is a directory");
    if (problem == "not a regular file") throw cannotRead("is not a regular file");
    throw cannotRead(problem);
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(file.fd(), buffer, sizeof buffer);
    // A read interrupted by a signal is retried instead of failing.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw cannotRead(std::string("cannot be read (") + std::strerror(errno) + ")");
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    // Checked after each chunk, so an oversized file stops at most one buffer past the limit.
    if (text.size() > kMaxRecordBytes) throw cannotRead("is too large for a model record");
  }
  return parseModelRecord(text, path);
}

// Every ProcedureError becomes nullopt, so a caller cannot tell a missing record from a malformed
// one.
std::optional<ModelRecord> readModelRecordIfSound(const std::string& path) {
  try {
    return readModelRecord(path);
  } catch (const ProcedureError&) {
    return std::nullopt;
  }
}

std::vector<std::pair<std::string, FileState>> verifyModelRecord(const ModelRecord& record) {
  std::vector<std::pair<std::string, FileState>> states;
  for (const WorkingFileEntry& file : kWorkingFileTable) {
    if (!isModelImage(file.role)) continue;
    const char* name = file.name;
    const std::optional<std::vector<uchar>> bytes = readWorkingFileBytes(name);
    const auto listed = record.sha256.find(name);
    FileState state;
    if (listed == record.sha256.end()) {
      // For an image the record does not list, an existing file is kNotRecorded; an absent one
      // matches, since both agree there is no file.
      state = bytes ? FileState::kNotRecorded : FileState::kMatches;
    } else if (!bytes) {
      state = FileState::kMissing;
    } else {
      state = sha256Hex(*bytes) == listed->second ? FileState::kMatches : FileState::kDiffers;
      // The header size is checked only once the digest matches, so a differing file reports
      // kDiffers rather than kWrongSize.
      if (state == FileState::kMatches && declaredSize(name) != record.templateSize) {
        state = FileState::kWrongSize;
      }
    }
    states.emplace_back(name, state);
  }
  return states;
}

// kNotRecorded does not break a match; only differing, missing or wrong-sized images do.
bool recordMatches(const std::vector<std::pair<std::string, FileState>>& states) {
  for (const auto& entry : states) {
    if (entry.second == FileState::kDiffers || entry.second == FileState::kMissing ||
        entry.second == FileState::kWrongSize) {
      return false;
    }
  }
  return true;
}

const char* fileStateText(FileState state) {
  switch (state) {
    case FileState::kMatches:
      return "matches";
    case FileState::kDiffers:
      return "differs from the record";
    case FileState::kMissing:
      return "missing";
    case FileState::kNotRecorded:
      return "not in the record";
    case FileState::kWrongSize:
      return "not of the record's template size";
  }
  // Reached only by a value outside the enumerators.
  return "?";
}

}  // namespace tallen
