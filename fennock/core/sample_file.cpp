/*
 * Names and writes sample JPEG files. The image is encoded in memory, then handed to an atomic
 * file write, and any encoder or storage failure becomes a SampleFileError carrying the path.
 */
#include "fennock/core/sample_file.h"

#include "storage/atomic_file.h"
#include "storage/storage_error.h"

#include <opencv2/imgcodecs.hpp>

#include <vector>

namespace fennock {

namespace {

SampleFileError failure(const std::string& path, const std::string& problem) {
  return SampleFileError("cannot write sample " + path + ": " + problem);
}

}  // namespace

std::string samplePath(const std::string& directory, int number) {
  const std::string name = "good_" + std::to_string(number) + ".jpg";
  return directory.empty() ? name : directory + "/" + name;
}

void writeSampleFile(const std::string& path, const cv::Mat& image) {
  std::vector<uchar> bytes;
  bool encoded = false;
  try {
    // An empty image is refused before encoding, and imencode can fail either by throwing or by
    // returning false; both end in the same error.
    encoded = !image.empty() && cv::imencode(".jpg", image, bytes);
  } catch (const cv::Exception& e) {
    throw failure(path, e.what());
  }
  if (!encoded) throw failure(path, "the image cannot be encoded as JPEG");

  try {
    storage::writeFileAtomically(path, bytes);
  } catch (const storage::StorageError& e) {
    throw failure(path, e.reason());
  }
}

}  // namespace fennock
