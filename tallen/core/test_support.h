#pragma once

#include "testing/scratch_folder.h"

#include <opencv2/core.hpp>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tallen::testing {

// A fresh folder tree root/work for one test: the process works in root/work, so that the
// settings file is root/param.csv. The previous working directory comes back on destruction.
class ScopedWorkingDirectory {
 public:
  ScopedWorkingDirectory();
  ~ScopedWorkingDirectory();
  ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
  ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

  // Writes root/param.csv with a header line and "width,height".
  void writeTemplateSize(int width, int height) const;
  void writeParamFile(const std::string& content) const;
  const std::filesystem::path& root() const { return root_; }

 private:
  kit::testing::ScratchFolder folder_;
  std::filesystem::path previous_;
  std::filesystem::path root_;
};

// Whole file content, or "<missing>".
std::string fileBytes(const std::filesystem::path& path);

// Encodes every image as JPEG and saves them together as saveWorkingFiles does.
void saveWorkingImages(const std::vector<std::pair<std::string, cv::Mat>>& images);

}  // namespace tallen::testing
