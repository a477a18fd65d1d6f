#pragma once

#include "cli/command_line_options.h"
#include "core/model_state.h"

#include <cstdio>
#include <optional>
#include <string>

namespace tallen {

// The record of the current directory's working files and how the files compare with it.
using ModelStatus = ModelState;

// Reads and checks the record. Throws InspectionError naming the record when it is damaged.
inline ModelStatus readModelStatus() { return readModelState(); }

// Why the working files cannot be continued as their record says, or nullopt when they can.
inline std::optional<std::string> modelProblem(const ModelStatus& status) {
  return recordProblem(status);
}

// Prints the status as text (one "name: value" a line) or as one JSON object on one line. A
// working file the record does not list and that does not exist is "absent"; "usable" says
// whether a picture can be judged by the files (see unusableReason).
void printModelStatus(const ModelStatus& status, OutputFormat format, std::FILE* out);

}  // namespace tallen
