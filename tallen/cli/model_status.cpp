/*
 * Prints a ModelState as one JSON line or as "name: value" text lines. With a record, both forms
 * give the template size, samples, write time, settings and the state of each file in
 * status.files. Without one, they tell for each model image in kWorkingFileTable only whether it
 * exists on disk. Both forms end with whether the model is usable, taken from unusableReason, and
 * the JSON form and the text form with a record also say whether the files match.
 */
#include "tallen/cli/model_status.h"

#include "tallen/cli/settings_text.h"
#include "tallen/core/procedure.h"
#include "tallen/core/procedure_error.h"
#include "tallen/core/size_text.h"
#include "tallen/core/working_file_table.h"
#include "tallen/text/text_escape.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <system_error>

namespace tallen {
namespace {

// The error_code overload turns a path that cannot be checked into false instead of an exception.
bool exists(const char* path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

// "absent" for a file the record does not list and that is not there either.
const char* jsonState(const ModelRecord& record, const std::string& name, FileState state) {
  // Only kMatches is remapped; every other state keeps its own word even for an unlisted name.
  if (state == FileState::kMatches && record.sha256.count(name) == 0) return "absent";
  switch (state) {
    case FileState::kMatches:
      return "matches";
    case FileState::kDiffers:
      return "differs";
    case FileState::kMissing:
      return "missing";
    case FileState::kNotRecorded:
      return "not recorded";
    case FileState::kWrongSize:
      return "wrong size";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

}  // namespace

void printModelStatus(const ModelState& status, OutputFormat format, std::FILE* out) {
  if (format == OutputFormat::kJson) {
    nlohmann::ordered_json object = {{"record", kModelRecordFile},
                                     {"present", status.record.has_value()}};
    nlohmann::ordered_json files = nlohmann::ordered_json::object();
    if (status.record) {
      // templateSize, samples, written and settings appear only when a record exists; JSON readers
      // must allow for their absence.
      object["templateSize"] = {{"width", status.record->templateSize.width},
                                {"height", status.record->templateSize.height}};
      object["samples"] = status.record->samples;
      object["written"] = status.record->written;
      for (const auto& [name, state] : status.files) {
        files[name] = jsonState(*status.record, name, state);
      }
      object["settings"] = settingsObject(status.record->settings);
    } else {
      for (const WorkingFileEntry& file : kWorkingFileTable) {
        if (isModelImage(file.role)) files[file.name] = exists(file.name) ? "present" : "absent";
      }
    }
    object["files"] = files;
    object["matches"] = status.matches;
    const std::optional<std::string> unusable = unusableReason(status);
    object["usable"] = !unusable;
    if (unusable) object["reason"] = *unusable;
    // error_handler_t::replace substitutes invalid UTF-8 in strings such as the record time
    // instead of letting dump throw.
    std::fprintf(out, "%s\n",
                 object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    return;
  }
  if (!status.record) {
    std::fprintf(out, "%s: none\n", kModelRecordFile);
    for (const WorkingFileEntry& file : kWorkingFileTable) {
      if (!isModelImage(file.role)) continue;
      std::fprintf(out, "%s: %s\n", file.name,
                   exists(file.name) ? "present, not in a record" : "absent");
    }
    // value_or("") keeps the line well formed if no reason is given.
    std::fprintf(out, "usable: no: %s\n",
                 escapeControlCharacters(unusableReason(status).value_or("")).c_str());
    return;
  }
  // The record time is escaped before printing.
  std::fprintf(out, "%s: written %s\n", kModelRecordFile,
               escapeControlCharacters(status.record->written).c_str());
  std::fprintf(out, "template size: %s\n", sizeText(status.record->templateSize).c_str());
  std::fprintf(out, "samples: %d\n", status.record->samples);
  for (const auto& [name, state] : status.files) {
    const char* text = jsonState(*status.record, name, state);
    // The text form uses "absent" from jsonState, but otherwise the wording of fileStateText, not
    // the JSON words.
    std::fprintf(out, "%s: %s\n", name.c_str(),
                 std::string(text) == "absent" ? text : fileStateText(state));
  }
  std::fprintf(out, "files: %s\n", status.matches ? "match the record" : "do not match the record");
  std::fputs(settingsText(status.record->settings).c_str(), out);
  const std::optional<std::string> unusable = unusableReason(status);
  // The temporary string lives to the end of the full expression, so its c_str() stays valid
  // through the fprintf call.
  std::fprintf(out, "usable: %s\n",
               unusable ? ("no: " + escapeControlCharacters(*unusable)).c_str() : "yes");
}

}  // namespace tallen
