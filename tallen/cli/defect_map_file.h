#pragma once

#include <string>

namespace tallen {

// "<stem>_defects.png" for the picture at `imagePath` (directories and extension dropped).
std::string defectMapFileName(const std::string& imagePath);

// The label of a defect map in writePngFile's messages.
inline const char kDefectMapLabel[] = "defect map";

}  // namespace tallen
