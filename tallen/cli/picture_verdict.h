#pragma once

#include "tallen/cli/command_line_options.h"
#include "tallen/core/console.h"
#include "tallen/core/defect_regions.h"
#include "tallen/core/verdict_rules.h"
#include "tallen/core/model_settings.h"
#include "tallen/core/procedure.h"
#include "tallen/core/procedure_workspace.h"
#include "tallen/core/template_locating.h"

#include <opencv2/core.hpp>

#include <optional>
#include <string>
#include <vector>

namespace tallen {

// How each picture of an inspection is judged and what is written for it.
struct InspectionSettings {
  std::optional<double> maxRatio;  // the ratio limit given on the command line
  double minScore = kDefaultMinScore;
  SettingsOverrides overrides;  // the command line's changes to the model's stored settings
  bool verdicts = false;        // the stored settings with the overrides set a rule
  std::string mapDirectory;      // empty: no map
  std::string overlayDirectory;  // empty: no overlay
};

// The settings of an inspect command line.
InspectionSettings inspectionSettings(const CommandLineOptions& options);

// Everything known about one inspected picture.
struct InspectionOutcome {
  std::string path;  // as given
  float ratio = 0.0f;
  TemplateMatch match;
  bool located = true;             // the match reaches the minimum score
  std::optional<Verdict> verdict;  // set when a rule is
  std::vector<DefectRegion> regions;  // largest first
  ModelSettings settings;             // the settings it was judged with
  int largestArea = 0;
  std::string mapPath;             // the defect map written, or empty
  std::string overlayPath;         // the overlay written, or empty
  std::string error;               // why a refused picture could not be inspected
  double durationMs = 0.0;         // how long the inspection of the decoded picture took
};

// The outcome of an inspection of the picture at `path` by the core (no files written yet).
// Throws ProcedureError when the result is not an inspection's.
InspectionOutcome outcomeOf(const std::string& path, const ProcedureResult& result);

// The outcome of a picture that could not be inspected: verdict refused, no ratio, no files.
InspectionOutcome refusedOutcome(const std::string& path, const std::string& reason);

// An inspected picture whose map and overlay are not written yet.
struct ExaminedPicture {
  InspectionOutcome outcome;  // mapPath and overlayPath still empty
  cv::Mat map;                // the defect map as shown, when settings ask for a map
  cv::Mat overlay;            // the painted patch, when settings ask for an overlay
};

// Inspects `picture` (decoded from `path`) against the working files of the current directory
// as the dialog's inspect button does and judges it, writing nothing; `workspace` (may be null)
// keeps work images between calls. Throws RefusedPicture for what the picture shows (no object,
// smaller than the template), ProcedureError for the rest; both name the picture.
ExaminedPicture examinePicture(const std::string& path, const cv::Mat& picture,
                               const InspectionSettings& settings, const Console& console,
                               ProcedureWorkspace* workspace = nullptr);

// Writes the map and overlay of `examined` where the settings ask and returns its outcome with
// their paths. Throws ProcedureError naming the file that cannot be written.
InspectionOutcome writePictureFiles(const ExaminedPicture& examined,
                                    const InspectionSettings& settings);

// True when the outcome has a verdict other than pass.
bool failed(const InspectionOutcome& outcome);

}  // namespace tallen
