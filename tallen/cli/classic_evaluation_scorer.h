#pragma once

#include "cli/evaluation_scorer.h"

#include <opencv2/core.hpp>

#include <memory>

namespace tallen {

// Pixels of the largest 8-connected region of 255 in `defectMask` (8-bit, one channel); 0 when
// there is none.
int largestRegionArea(const cv::Mat& defectMask);

// Scores pictures with today's inspection of the working files in the current directory: the
// classic setting only (asking for another throws InspectionError saying so). A picture is located
// when its match reaches `minScore` (0: always).
std::unique_ptr<EvaluationScorer> makeClassicEvaluationScorer(double minScore);

}  // namespace tallen
