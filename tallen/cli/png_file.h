#pragma once

#include <opencv2/core.hpp>

#include <string>

namespace tallen {

// Writes `image` (8- or 16-bit, one, three or four channels) as PNG to `path` atomically (a synced
// temporary file renamed over it), so that a failure or a crash leaves any previous file as it
// was. Creates the directory when it is missing. `label` says what the file is ("defect map",
// "overlay"); throws ProcedureError "cannot write the <label> <path>: <reason>".
void writePngFile(const cv::Mat& image, const std::string& path, const std::string& label);

}  // namespace tallen
