#pragma once

#include "tallen/core/console.h"
#include "tallen/core/defect_regions.h"
#include "tallen/core/image_viewer.h"
#include "tallen/core/verdict_rules.h"
#include "tallen/core/model_settings.h"
#include "tallen/core/template_locating.h"
#include "tallen/core/working_file_table.h"
#include "tallen/core/working_files.h"

#include <opencv2/core.hpp>

#include <optional>
#include <string>
#include <vector>

namespace tallen {

class ProcedureWorkspace;

// Mode numbers passed by the dialog: the register counter (0 = template, n >= 1 = sample n),
// inspection, and exit.
constexpr int kTemplateMode = 0;
constexpr int kInspectMode = 1000;
constexpr int kExitMode = -1;

// The settings file, relative to the working directory (the working files' names are in
// core/working_file_table.h).
constexpr const char kParamFile[] = "../param.csv";

// Window names.
constexpr const char kTemplateWindow[] = "Template";
constexpr const char kMeanWindow[] = "平均";
constexpr const char kLowerWindow[] = "gdlowerImage";
constexpr const char kUpperWindow[] = "gdupperImage";
constexpr const char kThresholdWindow[] = "gdThresholdImage";
constexpr const char kDefectMapWindow[] = "白黒判定";

struct ProcedureResult {
  // Set by an inspection: the share of defective pixels, as drawn on the defect map.
  std::optional<float> defectRatio;
  // Set by sample registration and inspection: where the template was found in the aligned
  // picture, and its score. g_matchPoint holds the same point after the call.
  std::optional<TemplateMatch> match;
  // Set by an inspection asked for them (ProcedureOptions::keepImages): the aligned W x H patch
  // (8-bit BGR) and the defect map before the ratio text is drawn on it (8-bit, one channel, 255
  // where a pixel is defective, 0 elsewhere). Empty otherwise.
  cv::Mat patch;
  cv::Mat defectMask;
  // Set by an inspection asked for its images: the defect map as the window shows it, ratio text
  // included.
  cv::Mat defectMap;
  // Set by an inspection: whether the match reaches the minimum score, the regions of the defect
  // mask (largest first), the largest one's area (0 without regions), the verdict when a rule is
  // set, and the settings it ran with.
  bool located = true;
  std::vector<DefectRegion> regions;
  int largestArea = 0;
  std::optional<Verdict> verdict;
  ModelSettings settings;
  // The turn beyond the alignment's that found the part (0: the alignment's own), in degrees.
  double extraTurn = 0.0;
};

// How a call runs beyond its mode; the dialog uses the defaults.
struct ProcedureOptions {
  // Sample registration refuses a picture whose template match scores below this (0: never), so
  // that a frame without the product cannot enter the model.
  double minMatchScore = 0.0;
  // An inspection also hands back its patch and unmarked defect map (the command line's overlay).
  bool keepImages = false;
  // Saved together with the working files of a template cut or sample registration, so that
  // they are replaced in one step with them (the command line keeps the previous model this way).
  std::vector<WorkingFile> alsoSave;
  // An inspection runs with the settings kept in the model record (the classic ones when it keeps
  // none), read under the folder's lock, with these applied for this call. Registrations always
  // use the stored ones.
  SettingsOverrides overrides;
  // The SHA-256 of the registered picture's file, added to the record's sample list (empty:
  // not known).
  std::string sampleDigest;
  // Work images and decoded working files kept between calls (null: the call keeps its own).
  // A workspace serves one call at a time.
  ProcedureWorkspace* workspace = nullptr;
};

// One button press: reads the template size from ../param.csv, then mode 0 cuts and saves the
// template, modes from 1 register sample n = mode (1000: inspect), -1 closes all windows, below
// -1 nothing. `source` is the operator's 8-bit BGR picture and is only read. Throws
// ProcedureError before any window is shown or file written when an input is missing or wrong;
// the working files are then as they were.
ProcedureResult processImage(const cv::Mat& source, int mode, ImageViewer& viewer,
                             const Console& console = Console(),
                             const ProcedureOptions& options = ProcedureOptions());

}  // namespace tallen
