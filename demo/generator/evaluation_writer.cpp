/*
 * Writes one product's evaluation set to disk: it plans the shots, renders each one, saves it as a
 * JPEG (and as a mask image when it has a defect), and records its capture conditions in
 * pictures.csv beside a param.csv that holds the template size. writeEvaluationProduct first
 * refuses a target that holds anything and clears any leftover staging folder. It then builds the
 * whole set in a hidden ".<product>.incomplete" folder through writeProductInto, and renames that
 * folder into place only at the end. Inside writeProductInto, all subfolders are created before
 * shots are rendered in parallel; each worker fills only its own slot of the line vector, so the
 * table keeps plan order. Every I/O failure becomes a std::runtime_error that names the path.
 */
#include "demo/generator/evaluation_writer.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace demo {
namespace {

namespace fs = std::filesystem;

// Both kBad and any value outside the listed enumerators leave the switch and get "bad", so the
// function always has a return path.
std::string roleName(ShotRole role) {
  switch (role) {
    case ShotRole::kModel:
      return "model";
    case ShotRole::kGood:
      return "good";
    case ShotRole::kBad:
      break;
  }
  return "bad";
}

// cv::imwrite can either throw or return false; both outcomes become the same runtime_error naming
// the path, so callers handle a single kind of failure.
void writeImage(const fs::path& path, const cv::Mat& image, const std::vector<int>& parameters) {
  bool written = false;
  try {
    written = cv::imwrite(path.string(), image, parameters);
  } catch (const cv::Exception& error) {
    throw std::runtime_error("cannot write " + path.string() + ": " + error.what());
  }
  if (!written) throw std::runtime_error("cannot write " + path.string());
}

void writeText(const fs::path& path, const std::string& text) {
  // trunc replaces an existing file and binary keeps "\n" untranslated; closing before the check
  // makes a failed final flush count as a failure.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  file.close();
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

void createFolder(const fs::path& path) {
  std::error_code error;
  // create_directories reports no error when the folder already exists, so creating the same path
  // twice is harmless.
  fs::create_directories(path, error);
  if (error) throw std::runtime_error("cannot create " + path.string() + ": " + error.message());
}

std::string describeShot(const EvaluationShot& shot, const std::string& picture,
                         const std::string& mask, int defectPixels) {
  const CaptureConditions& c = shot.capture;
  char numbers[160];
  // The angle and defocus get three decimals, the shifts two and the light gain four; an angle of
  // 7 prints as "7.000".
  std::snprintf(numbers, sizeof numbers, "%.3f,%.2f,%.2f,%.4f,%.3f,%d,%d", c.angleDegrees,
                c.shift.x, c.shift.y, c.lightGain, c.defocusSigma, shot.jpegQuality, defectPixels);
  // A shot without a defect passes an empty mask name, so its line reads like
  // "good/good_01.jpg,,good,none,..." with an empty second column.
  return picture + "," + mask + "," + roleName(shot.role) + "," + defectKindName(shot.defect.kind) +
         "," + numbers + "\n";
}

// Refuses a target that holds anything: a set is only ever written whole, never over another.
void requireFreeTarget(const fs::path& target) {
  std::error_code error;
  // symlink_status looks at a link itself rather than what it points to, so a link at the target
  // counts as existing and is refused; a missing path gives a status for which exists is false.
  const fs::file_status status = fs::symlink_status(target, error);
  if (!fs::exists(status)) return;
  // An empty directory is accepted. If is_empty itself fails, error is set and the target is
  // refused.
  if (fs::is_directory(status) && fs::is_empty(target, error) && !error) return;
  throw std::runtime_error(target.string() +
                           " already exists and is not empty; remove it or choose another folder");
}

// Writes one picture (and its mask) and returns its line of pictures.csv.
std::string writeShot(const fs::path& folder, const EvaluationShot& shot, cv::Size pictureSize) {
  const RenderedShot rendered = renderEvaluationShot(shot, pictureSize);
  const std::string picture = shot.stem + ".jpg";
  writeImage(folder / picture, rendered.picture, {cv::IMWRITE_JPEG_QUALITY, shot.jpegQuality});
  std::string mask;
  int defectPixels = 0;
  // Only shots whose render produced a mask get a mask file; the others keep an empty mask column
  // and a defect pixel count of 0.
  if (!rendered.defectMask.empty()) {
    mask = shot.stem + kMaskSuffix;
    writeImage(folder / mask, rendered.defectMask, {});
    defectPixels = cv::countNonZero(rendered.defectMask);
  }
  return describeShot(shot, picture, mask, defectPixels);
}

int writeProductInto(const fs::path& folder, EvaluationProduct product,
                     const EvaluationCounts& counts, std::uint64_t seed, cv::Size pictureSize) {
  const std::vector<EvaluationShot> shots = planEvaluationSet(product, counts, seed);
  std::set<fs::path> folders;
  // Stems include subfolders such as "bad/scratch/scratch_01". The set keeps each parent once, and
  // all of them exist before the parallel loop starts, so workers only ever write files.
  for (const EvaluationShot& shot : shots) folders.insert((folder / shot.stem).parent_path());
  for (const fs::path& path : folders) createFolder(path);

  // Every shot has its own seed, so drawing them side by side changes no byte.
  std::vector<std::string> lines(shots.size());
  std::mutex failureLock;
  std::string failure;
  // Exceptions are caught inside the body, so every failure reaches the shared failure string
  // rather than leaving the parallel loop.
  cv::parallel_for_(cv::Range(0, static_cast<int>(shots.size())), [&](const cv::Range& range) {
    for (int i = range.start; i < range.end; ++i) {
      try {
        lines[i] = writeShot(folder, shots[i], pictureSize);
      } catch (const std::exception& error) {
        const std::lock_guard<std::mutex> lock(failureLock);
        // Only the first message is kept. The other shots still render, and the single throw after
        // the loop reports that first failure.
        if (failure.empty()) failure = error.what();
      }
    }
  });
  // This throws before either csv file is written, so a failed set never has a table; the caller
  // then removes the staging folder.
  if (!failure.empty()) throw std::runtime_error(failure);

  std::string table =
      "picture,mask,role,defect,angle,shift_x,shift_y,light,defocus,jpeg_quality,defect_pixels\n";
  for (const std::string& line : lines) table += line;
  // param.csv holds the product's template size, not the picture size.
  const cv::Size templateSize = evaluationTemplateSize(product, pictureSize);
  writeText(folder / "param.csv", "width,height\n" + std::to_string(templateSize.width) + "," +
                                      std::to_string(templateSize.height) + "\n");
  writeText(folder / "pictures.csv", table);
  return static_cast<int>(shots.size());
}

}  // namespace

int writeEvaluationProduct(const fs::path& dir, EvaluationProduct product,
                           const EvaluationCounts& counts, std::uint64_t seed,
                           cv::Size pictureSize) {
  const fs::path target = dir / productName(product);
  // This check runs before the staging folder is touched, so a refusal writes and removes nothing.
  requireFreeTarget(target);
  // The name is per product, so two products written into the same dir use separate staging
  // folders.
  const fs::path staging = dir / ("." + productName(product) + ".incomplete");
  std::error_code error;
  fs::remove_all(staging, error);  // left by a run that was stopped
  if (error) throw std::runtime_error("cannot remove " + staging.string() + ": " + error.message());
  int written = 0;
  try {
    createFolder(staging);
    written = writeProductInto(staging, product, counts, seed, pictureSize);
    // After this, rename moves the folder onto a path that no longer exists.
    if (fs::exists(target)) fs::remove(target);  // an empty folder, as checked above
    fs::rename(staging, target);
  } catch (const fs::filesystem_error& failure) {
    fs::remove_all(staging, error);
    throw std::runtime_error("cannot move " + staging.string() + " to " + target.string() + ": " +
                             failure.code().message());
  } catch (...) {
    // Any other failure, such as a runtime_error from writing a picture, also clears the staging
    // folder and is rethrown unchanged.
    fs::remove_all(staging, error);
    throw;
  }
  return written;
}

}  // namespace demo
