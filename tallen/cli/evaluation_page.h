#pragma once

#include "tallen/cli/evaluation.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace tallen {

// A picture the page shows with its defects painted.
struct PageOverlay {
  std::string path;     // the picture's path, shown as its caption
  std::string caption;  // its scores
  cv::Mat overlay;      // 8-bit BGR
};

// The pictures the page shows: the good ones closest to failing and the defective ones that
// pass at the limit failing no good picture, by the largest region's area.
struct PageOverlays {
  std::vector<PageOverlay> goodsNearFailing;
  std::vector<PageOverlay> defectivesPassing;
};

// Writes DIR/index.html (made when missing) with its plots (SVG, drawn by `gnuplot`, the program's
// path), their data and script, and the overlays (PNG under DIR/overlays): the ROC curves of both
// scores, their distributions over good and defective pictures with the limit marked, the table of
// figures and the overlays. The page loads nothing but those files. Throws ProcedureError naming
// the file that cannot be written, or with gnuplot's messages.
void writeEvaluationPage(const Evaluation& evaluation, const PageOverlays& overlays,
                         const std::string& directory, const std::string& gnuplot);

}  // namespace tallen
