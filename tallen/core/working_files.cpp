/*
 * Reads, encodes and saves the model's working images. Loading checks, in order, that the file
 * exists, its declared size, its pixel type and its final size; each failure becomes a
 * ProcedureError naming the file. Saving encodes images to JPEG bytes and hands the whole set to
 * the storage layer to replace together. When the calling thread already holds the folder's
 * exclusive lock, the save runs under that lock.
 */
#include "tallen/core/working_files.h"

#include "tallen/core/picture_file.h"
#include "tallen/core/procedure_error.h"
#include "tallen/core/size_text.h"
#include "tallen/core/working_folder.h"
#include "storage/file_set.h"
#include "storage/storage_error.h"

#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace tallen {
namespace {

// Returns "." for a bare file name, because an empty parent path would not name the working folder
// for the lock check.
std::string folderOf(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

}  // namespace

cv::Mat loadWorkingImage(const std::string& path, cv::Size size) {
  std::error_code ec;
  // An exists call that fails with an error code also counts as missing.
  if (!std::filesystem::exists(path, ec)) {
    throw ProcedureError(path + ": missing (register the template and samples first)");
  }
  // Shared by the header check and the final check so both report the same text, for example
  // "a.jpg: wrong size 64x40, expected 64x48 from the template size setting".
  const auto wrongSize = [&path, size](cv::Size found) {
    return ProcedureError(path + ": wrong size " + sizeText(found) + ", expected " +
                           sizeText(size) + " from the template size setting");
  };
  cv::Mat image;
  try {
    // The declared size is checked before decoding, so a damaged file cannot claim gigapixels.
    image = readPicture(
        path, cv::IMREAD_ANYDEPTH | cv::IMREAD_ANYCOLOR, [&](const PictureHeader& header) {
          // Transposed, an orientation tag may still turn it into shape.
          if (header.size != size && header.size != cv::Size(size.height, size.width))
            throw wrongSize(header.size);
        });
  } catch (const PictureError& e) {
    // Only PictureError is rewrapped here. The size error thrown from the header callback passes
    // through unchanged.
    throw ProcedureError(path + ": unreadable (" + e.reason() + ")");
  }
  // IMREAD_ANYCOLOR keeps a grey file single-channel, so it is refused here rather than being
  // widened to colour.
  if (image.type() != CV_8UC3) {
    throw ProcedureError(path + ": wrong kind of image (expected 8-bit colour)");
  }
  // A transposed header passed the early check. If the decoded image is still transposed, it fails
  // here.
  if (image.size() != size) throw wrongSize(image.size());
  return image;
}

std::optional<std::vector<uchar>> readWorkingFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // The extra parentheses make this a variable definition rather than a function declaration.
  std::vector<uchar> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A read error partway through the file gives nullopt, never partial contents.
  if (in.bad()) return std::nullopt;
  return bytes;
}

std::vector<uchar> encodeWorkingImage(const std::string& path, const cv::Mat& image) {
  std::vector<uchar> bytes;
  try {
    // When imencode returns false without throwing, control falls through to the plain message
    // below.
    if (cv::imencode(".jpg", image, bytes)) return bytes;
  } catch (const cv::Exception& e) {
    throw ProcedureError(path + ": cannot be encoded as JPEG (" + e.msg + ")");
  }
  throw ProcedureError(path + ": cannot be encoded as JPEG");
}

void saveWorkingFiles(const std::vector<WorkingFile>& files) {
  std::vector<storage::FileContents> contents;
  for (const WorkingFile& file : files) contents.push_back({file.path, file.bytes});
  try {
    // A batch that holds the folder recovered it when it took the lock: each of its saves then
    // neither locks nor recovers again.
    if (!files.empty() &&
        storage::holdsFolderLock(folderOf(files.front().path), storage::LockMode::kExclusive)) {
      storage::replaceFilesHoldingLock(contents);
    } else {
      storage::replaceFiles(contents, workingFolderLockTimeout());
    }
  } catch (const storage::StorageError& e) {
    throw ProcedureError(e.what());
  }
}

}  // namespace tallen
