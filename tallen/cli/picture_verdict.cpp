/*
 * Turns a decoded picture into an inspection outcome in two steps. examinePicture runs the core
 * inspection and prepares the defect map and overlay in memory. writePictureFiles later writes
 * them and records their paths. Core errors come back naming the picture, split into refusals
 * about the picture itself and other failures. refusedOutcome builds the outcome for a picture
 * that could not be inspected.
 */
#include "tallen/cli/picture_verdict.h"

#include "tallen/cli/defect_map_file.h"
#include "tallen/cli/overlay_file.h"
#include "tallen/cli/picture_input.h"
#include "tallen/cli/png_file.h"
#include "tallen/core/procedure.h"
#include "tallen/core/procedure_error.h"

#include <chrono>
#include <filesystem>

namespace tallen {

InspectionSettings inspectionSettings(const CommandLineOptions& options) {
  InspectionSettings settings;
  settings.maxRatio = options.maxRatio;
  settings.minScore = options.minScore;
  settings.overrides = options.overrides;
  settings.mapDirectory = options.mapDirectory;
  settings.overlayDirectory = options.overlayDirectory;
  return settings;
}

InspectionOutcome outcomeOf(const std::string& path, const ProcedureResult& result) {
  // Without a ratio and a match, the result did not come from an inspection.
  if (!result.defectRatio || !result.match) {
    throw ProcedureError("the inspection of " + path + " gave no defect ratio");
  }
  InspectionOutcome outcome;
  outcome.path = path;
  outcome.ratio = *result.defectRatio;
  outcome.match = *result.match;
  outcome.located = result.located;
  outcome.verdict = result.verdict;
  outcome.regions = result.regions;
  outcome.largestArea = result.largestArea;
  outcome.settings = result.settings;
  return outcome;
}

ExaminedPicture examinePicture(const std::string& path, const cv::Mat& picture,
                               const InspectionSettings& settings, const Console& console,
                               ProcedureWorkspace* workspace) {
  const auto started = std::chrono::steady_clock::now();
  NullViewer viewer;
  ProcedureOptions procedureOptions;
  // Work images are kept only when a map or overlay will be made from them.
  procedureOptions.keepImages =
      !settings.overlayDirectory.empty() || !settings.mapDirectory.empty();
  procedureOptions.overrides = settings.overrides;
  procedureOptions.workspace = workspace;
  ProcedureResult result;
  try {
    result = processImage(picture, kInspectMode, viewer, console, procedureOptions);
  } catch (const PictureRefusal& error) {
    throw RefusedPicture(path + ": " + error.what(), error.what());
  } catch (const ProcedureError& error) {
    throw ProcedureError(path + ": " + error.what());
  }
  ExaminedPicture examined;
  examined.outcome = outcomeOf(path, result);
  InspectionOutcome& outcome = examined.outcome;
  if (!settings.mapDirectory.empty()) examined.map = result.defectMap;
  if (!settings.overlayDirectory.empty()) {
    examined.overlay = paintDefects(result.patch, result.defectMask, outcome.regions);
  }
  // The time covers the inspection and the overlay painting, not decoding or writing files.
  outcome.durationMs = std::chrono::duration<double, std::milli>(
                           std::chrono::steady_clock::now() - started)
                           .count();
  return examined;
}

InspectionOutcome refusedOutcome(const std::string& path, const std::string& reason) {
  InspectionOutcome outcome;
  outcome.path = path;
  // Ratio, match and regions keep their defaults; the reporter blanks them for a refused verdict.
  outcome.located = false;
  outcome.verdict = Verdict::kRefused;
  outcome.error = reason;
  return outcome;
}

InspectionOutcome writePictureFiles(const ExaminedPicture& examined,
                                    const InspectionSettings& settings) {
  namespace fs = std::filesystem;
  InspectionOutcome outcome = examined.outcome;
  // A refused outcome has no images, so nothing is written.
  if (outcome.verdict == Verdict::kRefused) return outcome;
  // The files are in place before the outcome is reported, so a printed line means its files.
  if (!settings.mapDirectory.empty()) {
    outcome.mapPath =
        (fs::path(settings.mapDirectory) / defectMapFileName(outcome.path)).string();
    // The map is written before the overlay, so if writing the map throws, no overlay is written.
    writePngFile(examined.map, outcome.mapPath, kDefectMapLabel);
  }
  if (!settings.overlayDirectory.empty()) {
    // For "../pictures/check_blob.jpg" and the directory "out", this gives
    // "out/check_blob_overlay.png".
    outcome.overlayPath =
        (fs::path(settings.overlayDirectory) / overlayFileName(outcome.path)).string();
    writePngFile(examined.overlay, outcome.overlayPath, kOverlayLabel);
  }
  return outcome;
}

bool failed(const InspectionOutcome& outcome) {
  // No verdict counts as not failed. Refused, like any verdict other than pass, counts as failed.
  return outcome.verdict && *outcome.verdict != Verdict::kPass;
}

}  // namespace tallen
