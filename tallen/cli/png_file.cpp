/*
 * Encodes the image to PNG bytes in memory, makes sure the parent directory exists, and then hands
 * the bytes to an atomic file write. Each failure along the way becomes one ProcedureError that
 * starts with the label and the path.
 */
#include "tallen/cli/png_file.h"

#include "tallen/core/procedure_error.h"
#include "storage/atomic_file.h"
#include "storage/storage_error.h"

#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <system_error>
#include <vector>

namespace tallen {

void writePngFile(const cv::Mat& image, const std::string& path, const std::string& label) {
  const auto failure = [&](const std::string& reason) {
    return ProcedureError("cannot write the " + label + " " + path + ": " + reason);
  };
  std::vector<uchar> bytes;
  // An empty image is refused here with the same message as a failed encoding, before any
  // directory is made.
  if (image.empty() || !cv::imencode(".png", image, bytes)) {
    throw failure("the " + label + " could not be encoded as PNG");
  }
  namespace fs = std::filesystem;
  const fs::path directory = fs::path(path).parent_path();
  std::error_code error;
  if (!directory.empty() && !fs::is_directory(directory, error)) {
    fs::create_directories(directory, error);
    if (error) throw failure(error.message());
  }
  try {
    storage::writeFileAtomically(path, bytes);
  } catch (const storage::StorageError& e) {
    throw failure(e.reason());
  }
}

}  // namespace tallen
