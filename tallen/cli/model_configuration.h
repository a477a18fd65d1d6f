#pragma once

#include "tallen/cli/command_line_options.h"

#include <cstdio>

namespace tallen {

// `tallen configure`: applies the options to the settings kept in the model record of the
// current directory (a record of the template size and no files when there is none yet, so that
// the settings belong to the model that follows), saves the record, and the care mask when one
// is given, together and crash-safe, and prints the settings that hold now. Throws
// ProcedureError, changing nothing, for a gain change on a model with samples, a care mask that
// is not a picture of the template size, or a damaged record.
void runConfigure(const CommandLineOptions& options, std::FILE* out);

// What runConfigure does without printing: applies `overrides` (and the care mask at `careFile`
// when set; an empty one removes it) and returns the settings that hold now.
ModelSettings configureModel(const SettingsOverrides& overrides,
                             const std::optional<std::string>& careFile);

}  // namespace tallen
