#pragma once

#include "tallen/core/model_record.h"
#include "tallen/core/working_file_table.h"
#include "tallen/core/working_files.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tallen {

// The record of the current directory's working files and how the files compare with it.
struct ModelState {
  std::optional<ModelRecord> record;                     // nullopt: no record
  std::vector<std::pair<std::string, FileState>> files;  // checked only with a record
  bool modelFilesPresent = false;                        // a mean or threshold file exists
  std::optional<cv::Size> settingsSize;  // ../param.csv's size, when it gives one
  bool matches = false;  // a record, no file differs from it or is missing, sizes agree
};

// Reads and checks the record of the current directory. Throws ProcedureError naming the record
// when it is damaged.
ModelState readModelState();

// Why the working files cannot be continued as their record says, or nullopt when they can:
// "gdaccnumI.jpg differs from the record tallen-model.json" or "... have no record ...".
std::optional<std::string> recordProblem(const ModelState& state);

// Why the working files are no model a picture can be judged by, with what to do, or nullopt
// when they are one: no record, a file missing or changed, a template without samples, or a mean
// and tolerance left from another template.
std::optional<std::string> unusableReason(const ModelState& state);

// True when a template cut would replace a model with samples (or with an unknown number of
// them, when there is no record): that model is then kept as the previous generation.
bool holdsSampledModel(const ModelState& state);

// The working files of the current model as the previous generation, under the previous names
// of the working file table (previousGenerationNames() lists them), for the save that replaces
// the model (ProcedureOptions::alsoSave). Throws ProcedureError naming a file that cannot be read.
std::vector<WorkingFile> previousGeneration();

}  // namespace tallen
