#pragma once

#include "demo/generator/evaluation_set.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <filesystem>

namespace demo {

// The picture size of the evaluation set.
const cv::Size kEvaluationPictureSize(640, 480);

// Writes one product's part of the evaluation set into `dir`/<product>/:
//   param.csv                      template size, for a working folder beside it (…/<product>/work)
//   pictures.csv                   one line per picture: its pose, light, focus, quality, defect
//   model/good_NN.jpg              the pictures to register (the template from the first)
//   good/good_NNN.jpg              good pictures to inspect
//   bad/<kind>/<kind>_NN.jpg       defective pictures, one folder per kind
//   bad/<kind>/<kind>_NN_mask.png  beside each, its defect mask (white where the defect is)
// The folder is built under `dir`/.<product>.incomplete and renamed into place when complete, so
// a failed run leaves no partial set. Refuses, before writing anything, when `dir`/<product>
// exists and is not an empty folder. Returns the number of pictures written; throws
// std::runtime_error naming the file and the problem.
int writeEvaluationProduct(const std::filesystem::path& dir, EvaluationProduct product,
                           const EvaluationCounts& counts, std::uint64_t seed,
                           cv::Size pictureSize = kEvaluationPictureSize);

// The name an evaluator recognises a mask by, so that it can skip masks when it collects the
// pictures of a folder recursively.
constexpr const char* kMaskSuffix = "_mask.png";

}  // namespace demo
