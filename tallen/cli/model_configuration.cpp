/*
 * Changes the settings kept in the model record of the current directory, and optionally stores or
 * removes the care mask, then reports the settings that now hold. configureModel takes the write
 * lock and reads the current record, or starts an empty one at the template size. It then applies
 * and checks the overrides and refuses a gain change on a model that has samples. Any new mask
 * goes into the same saveWorkingFiles call as the new record. Nothing is written when the settings
 * are equal and no care option was given. runConfigure only adds the printing.
 */
#include "tallen/cli/model_configuration.h"

#include "tallen/cli/settings_text.h"
#include "tallen/core/model_record.h"
#include "tallen/core/part_masks.h"
#include "tallen/core/procedure.h"
#include "tallen/core/procedure_error.h"
#include "tallen/core/template_size.h"
#include "tallen/core/working_files.h"
#include "tallen/core/working_folder.h"

#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace tallen {
namespace {

// The record to change: the stored one, or a new one of the template size without files.
ModelRecord currentRecord() {
  // A stored record wins; only without one does kParamFile supply the size, and the new record
  // keeps default settings and lists no files.
  if (std::optional<ModelRecord> record = readModelRecord()) return *record;
  const TemplateSize size = readTemplateSize(kParamFile, nullptr);
  ModelRecord record;
  record.templateSize = cv::Size(size.width, size.height);
  return record;
}

// The care picture as stored: its mask at the template size, as a PNG.
WorkingFile storedCareFile(const std::string& path, cv::Size size) {
  const std::optional<std::vector<uchar>> bytes = readWorkingFileBytes(path);
  if (!bytes) throw ProcedureError(path + ": the care mask cannot be read");
  std::vector<uchar> png;
  // Decoding at the template size makes a picture of another size fail here. Re-encoding means the
  // stored care.png holds the decoded mask, not the bytes of the given file.
  cv::imencode(".png", decodeCareMask(*bytes, path, size), png);
  return {kCareFile, png};
}

}  // namespace

void runConfigure(const CommandLineOptions& options, std::FILE* out) {
  std::fputs(settingsText(configureModel(options.overrides, options.careFile)).c_str(), out);
}

ModelSettings configureModel(const SettingsOverrides& overrides,
                             const std::optional<std::string>& careFile) {
  // Held until return, so the read, the checks and the save are not interleaved with another
  // holder of the lock.
  const WorkingFolderLock lock(WorkingFolderLock::Mode::kWrite);
  ModelRecord record = currentRecord();
  const ModelSettings before = record.settings;
  ModelSettings after;
  try {
    after = applyOverrides(before, overrides);
    checkModelSettings(after);
  } catch (const std::invalid_argument& error) {
    // Bad overrides or settings that fail checkModelSettings surface as a ProcedureError before
    // any file is built, so a refusal writes nothing.
    throw ProcedureError(error.what());
  }
  // Only the gain is refused, and only when samples are registered; with samples == 0, for example
  // straight after the template is cut, any change is taken.
  if (after.gain != before.gain && record.samples > 0) {
    throw ProcedureError(
        "--gain changes what the model stores, and this model holds " +
        std::to_string(record.samples) +
        " samples: start it again (tallen template IMAGE keeps the model as *.prev; then "
        "configure --gain and register the samples)");
  }
  std::vector<WorkingFile> files;
  // The digest is taken from the re-encoded PNG, the bytes actually saved, so a later status check
  // compares like with like. An empty careFile instead drops the digest.
  if (careFile && !careFile->empty()) {
    files.push_back(storedCareFile(*careFile, record.templateSize));
    record.sha256[kCareFile] = sha256Hex(files.back().bytes);
  } else if (careFile) {
    record.sha256.erase(kCareFile);
  }
  // Checked after the mask step, so "--care on" with a mask in the same call passes, while
  // removing the mask with care still on is refused.
  if (after.care && record.sha256.count(kCareFile) == 0) {
    throw ProcedureError("--care on needs a mask: give --care FILE");
  }
  record.settings = after;
  // A care option counts as a change even with equal settings, so giving the same mask again
  // rewrites the record and its time.
  if (after != before || careFile) {
    record.written = currentRecordTime();
    files.push_back({kModelRecordFile, encodeModelRecord(record)});
    saveWorkingFiles(files);
    // A removed mask is no longer part of the model; the record that listed it is replaced.
    if (careFile && careFile->empty()) {
      // A failed delete is ignored because the saved record no longer lists the file.
      std::error_code ignored;
      std::filesystem::remove(kCareFile, ignored);
    }
  }
  return after;
}

}  // namespace tallen
