/*
 * Test helpers for the core tests. They give each test its own scratch folder tree and working
 * directory, read whole files back for comparison, and save sets of images. Saving uses the same
 * JPEG encoding and grouped replacement that the program uses for its working files.
 */
#include "tallen/core/test_support.h"

#include "tallen/core/working_files.h"

#include <fstream>
#include <sstream>

namespace tallen::testing {

namespace fs = std::filesystem;

// Members are set up in declaration order: folder_, then previous_, then root_. So the scratch
// folder already exists when root_ takes its path.
ScopedWorkingDirectory::ScopedWorkingDirectory()
    : previous_(fs::current_path()), root_(folder_.path()) {
  fs::create_directory(root_ / "work");
  fs::current_path(root_ / "work");
}

ScopedWorkingDirectory::~ScopedWorkingDirectory() {
  std::error_code ec;
  // The error-code form keeps the destructor from throwing when the previous directory no longer
  // exists.
  fs::current_path(previous_, ec);
}

void ScopedWorkingDirectory::writeTemplateSize(int width, int height) const {
  // For example, 64 and 48 give "width,height\n64,48\n".
  writeParamFile("width,height\n" + std::to_string(width) + "," + std::to_string(height) + "\n");
}

void ScopedWorkingDirectory::writeParamFile(const std::string& content) const {
  std::ofstream(root_ / "param.csv", std::ios::binary) << content;
}

std::string fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void saveWorkingImages(const std::vector<std::pair<std::string, cv::Mat>>& images) {
  std::vector<WorkingFile> files;
  for (const auto& [path, image] : images) files.push_back({path, encodeWorkingImage(path, image)});
  saveWorkingFiles(files);
}

}  // namespace tallen::testing
