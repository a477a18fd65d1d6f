/*
 * Builds a ModelState from the record file and the working files in the current directory, then
 * turns that state into messages for the user. readModelState reads the record and notes whether
 * any sample statistic (mean or tolerance) exists. Only when there is a record does it verify the
 * files and compare the record's template size with the settings file's size. recordProblem and
 * unusableReason then work on that state alone, and unusableReason asks recordProblem first, so
 * file problems come before sample counts. previousGeneration reads the current files so they can
 * be saved under their previous names.
 */
#include "tallen/core/model_state.h"

#include "tallen/core/procedure.h"
#include "tallen/core/procedure_error.h"
#include "tallen/core/size_text.h"
#include "tallen/core/template_size.h"

#include <filesystem>
#include <system_error>

namespace tallen {
namespace {

// The error code swallows filesystem errors, so a path that cannot be examined counts as absent
// instead of throwing.
bool exists(const char* path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

// The size the settings file gives, or nullopt when it gives none: the flows report that
// themselves, and a state is about the working files.
std::optional<cv::Size> settingsSize() {
  // Any ProcedureError from the settings file becomes nullopt, so a missing or bad size only skips
  // the size comparison and never blocks the state.
  try {
    const TemplateSize size = readTemplateSize(kParamFile, nullptr);
    return cv::Size(size.width, size.height);
  } catch (const ProcedureError&) {
    return std::nullopt;
  }
}

// A file counts as listed when the record holds a sha256 entry under its name.
bool listed(const ModelRecord& record, const char* name) { return record.sha256.count(name) > 0; }

// True when a file built from the samples (mean or tolerance) exists.
bool sampleStatisticsPresent() {
  for (const WorkingFileEntry& file : kWorkingFileTable) {
    if (isSampleStatistic(file.role) && exists(file.name)) return true;
  }
  return false;
}

}  // namespace

ModelState readModelState() {
  ModelState state;
  state.record = readModelRecord(kModelRecordFile);
  state.modelFilesPresent = sampleStatisticsPresent();
  if (state.record) {
    state.files = verifyModelRecord(*state.record);
    state.settingsSize = settingsSize();
    // Without a settings size only the files decide: a record of 64x48 with settings 64x48 and all
    // files agreeing gives true, and settings 80x48 gives false.
    state.matches = recordMatches(state.files) &&
                    (!state.settingsSize || *state.settingsSize == state.record->templateSize);
  }
  return state;
}

std::optional<std::string> recordProblem(const ModelState& state) {
  if (!state.record) {
    // With neither a record nor statistics there is no record to be wrong; unusableReason reports
    // this case itself as "no model".
    if (!state.modelFilesPresent) return std::nullopt;
    return std::string("the model files ") + kMeanFile + " and " + kThresholdFile +
           " have no record " + kModelRecordFile +
           " (written by an older version or by hand), so the number of samples they hold is "
           "unknown";
  }
  std::string problem;
  // Only differing, missing or wrong-sized files are reported, joined with ", " in the order of
  // state.files; other states pass.
  for (const auto& [name, fileState] : state.files) {
    if (fileState != FileState::kDiffers && fileState != FileState::kMissing &&
        fileState != FileState::kWrongSize) {
      continue;
    }
    if (!problem.empty()) problem += ", ";
    problem += name + " " + fileStateText(fileState);
  }
  const cv::Size recorded = state.record->templateSize;
  if (state.settingsSize && *state.settingsSize != recorded) {
    if (!problem.empty()) problem += ", ";
    problem += "its template size " + sizeText(recorded) + " is not the " +
               sizeText(*state.settingsSize) + " of " + kParamFile +
               " (cut the template and register the samples again)";
  }
  if (problem.empty()) return std::nullopt;
  return "the working files do not match their record " + std::string(kModelRecordFile) + ": " +
         problem;
}

std::optional<std::string> unusableReason(const ModelState& state) {
  const std::string again = " (register the good samples again with register --new)";
  if (!state.record && !state.modelFilesPresent) {
    return std::string("there is no model: no record ") + kModelRecordFile +
           " (cut a template, then register good samples)";
  }
  // A record problem ends the checks, with the advice to register again appended.
  if (const std::optional<std::string> problem = recordProblem(state)) return *problem + again;
  const ModelRecord& record = *state.record;
  // Zero samples with statistics present means the mean and tolerance come from an earlier
  // template, as after cutting a template twice. Without them the template is simply new.
  if (record.samples == 0) {
    if (state.modelFilesPresent) {
      return std::string("the model files ") + kMeanFile + " and " + kThresholdFile +
             " were built with another template than " + kTemplateFile +
             " (register good samples with the current template)";
    }
    return std::string("the template ") + kTemplateFile +
           " has no samples yet (register good samples)";
  }
  // Every sample statistic of the table must also be listed in the record, even when the file
  // exists.
  for (const WorkingFileEntry& file : kWorkingFileTable) {
    if (isSampleStatistic(file.role) && !listed(record, file.name)) {
      return std::string(file.name) + " is not in the record " + kModelRecordFile + again;
    }
  }
  return std::nullopt;
}

bool holdsSampledModel(const ModelState& state) {
  if (!state.modelFilesPresent) return false;
  // Without a record the sample count is unknown, so files that are present count as a sampled
  // model worth keeping.
  return !state.record || state.record->samples > 0;
}

std::vector<WorkingFile> previousGeneration() {
  std::vector<WorkingFile> kept;
  for (const WorkingFileEntry& file : kWorkingFileTable) {
    // Only entries that have a previous name and exist are kept, so a missing file shortens the
    // list instead of failing it.
    if (!file.previousName || !exists(file.name)) continue;
    std::optional<std::vector<uchar>> bytes = readWorkingFileBytes(file.name);
    // A present file that cannot be read throws rather than leave a shorter generation unnoticed.
    if (!bytes) throw ProcedureError(std::string(file.name) + ": cannot be read to keep it");
    kept.push_back({file.previousName, std::move(*bytes)});
  }
  return kept;
}

}  // namespace tallen
