/*
 * Reads operator pictures and turns picture errors into RefusedPicture. Its message names the
 * path, while its reason does not.
 */
#include "tallen/cli/picture_input.h"

#include "tallen/core/picture_file.h"

#include <opencv2/imgcodecs.hpp>

namespace tallen {
namespace {

RefusedPicture cannotRead(const std::string& path, const PictureError& error) {
  return RefusedPicture("cannot read the image " + path + ": " + error.reason(),
                        "cannot read the image: " + error.reason());
}

}  // namespace

void checkPicture(const std::string& path) {
  try {
    requirePixelLimit(path, readPictureHeader(path).size);
  } catch (const PictureError& e) {
    throw cannotRead(path, e);
  }
}

cv::Mat loadPicture(const std::string& path) {
  try {
    return readPicture(path, cv::IMREAD_COLOR);
  } catch (const PictureError& e) {
    throw cannotRead(path, e);
  }
}

ProcedureResult processImageFile(const std::string& path, int mode, ImageViewer& viewer,
                                 const Console& console, const ProcedureOptions& options) {
  // Loaded outside the try, so a read failure, already naming the path, is not prefixed again.
  const cv::Mat picture = loadPicture(path);
  try {
    return processImage(picture, mode, viewer, console, options);
  } catch (const PictureRefusal& e) {
    // Keeps only the message, with the path put in front of it.
    throw PictureRefusal(path + ": " + e.what());
  }
}

}  // namespace tallen
