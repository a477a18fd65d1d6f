/*
 * Fills CaptureSettings from a command line: it stores the output folder, makes it with any
 * missing parents, rejects a path that exists as something other than a folder, and with
 * continueNumbering records the highest sample number already there.
 */
#include "fennock/app/output_folder.h"

#include "fennock/app/sample_numbering.h"

#include <filesystem>
#include <system_error>

namespace fennock {

CaptureSettings prepareOutput(const CommandLine& line) {
  CaptureSettings settings;
  settings.sampleDirectory = line.output;
  if (!line.output.empty()) {
    std::error_code error;
    std::filesystem::create_directories(line.output, error);
    // A file already at the path becomes errc::not_a_directory, so the message ends in "Not a
    // directory".
    if (!error && !std::filesystem::is_directory(line.output, error)) {
      error = std::make_error_code(std::errc::not_a_directory);
    }
    if (error) {
      throw OutputFolderError("cannot use " + line.output +
                              " as the output folder: " + error.message());
    }
  }
  if (line.continueNumbering) settings.previousSample = highestSampleNumber(line.output);
  return settings;
}

}  // namespace fennock
