/*
 * Builds a defect map's file name from the stem of a picture path; for example
 * "/abs/dir/scan.v2.bmp" gives "scan.v2_defects.png".
 */
#include "tallen/cli/defect_map_file.h"

#include <filesystem>

namespace tallen {
namespace {

constexpr char kMapSuffix[] = "_defects.png";

}  // namespace

std::string defectMapFileName(const std::string& imagePath) {
  return std::filesystem::path(imagePath).stem().string() + kMapSuffix;
}

}  // namespace tallen
