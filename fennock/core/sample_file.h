#pragma once

#include <opencv2/core.hpp>

#include <stdexcept>
#include <string>

namespace fennock {

// "good_<n>.jpg" in `directory` (the working directory when empty).
std::string samplePath(const std::string& directory, int number);

// A sample that could not be written; the message names the file and the problem.
class SampleFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes `image` as JPEG (library defaults) to `path`, replacing the file only once the whole
// picture is on disk. Throws SampleFileError naming the file and the problem when it cannot;
// `path` is then left as it was.
void writeSampleFile(const std::string& path, const cv::Mat& image);

}  // namespace fennock
