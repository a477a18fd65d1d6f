#pragma once

// A scratch folder for a test or a benchmark, shared by both programs' tests.

#include <string>

namespace kit::testing {

// A fresh folder under the system's temporary folder, removed with everything in it at the end,
// even where a test took away the owner's permissions.
class ScratchFolder {
 public:
  // Throws std::runtime_error when the folder cannot be made.
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& path() const { return path_; }
  // `path()/name`; `name` may hold subfolders.
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace kit::testing
