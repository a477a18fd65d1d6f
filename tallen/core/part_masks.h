#pragma once

#include "tallen/core/working_file_table.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace tallen {

// The part's own outline: the template's bright mask (8-bit BGR template) with its holes filled,
// dilated by two pixels so that marks on the part's rim still count. CV_8UC1, 255 inside.
cv::Mat partOutlineMask(const cv::Mat& templ);

// A care picture as a mask of `size`: CV_8UC1, 255 where its gray is 128 or more. Throws
// ProcedureError naming `path` when it does not decode or has another size.
cv::Mat decodeCareMask(const std::vector<uchar>& bytes, const std::string& path, cv::Size size);

// `patch` (8-bit BGR) scaled by one factor so that its mean over the template's bright mask
// equals the template's, with rounding and saturation: the light of one shot is not a defect.
// A patch that is black over the part is copied as it is.
void scaleToTemplateBrightness(const cv::Mat& patch, const cv::Mat& templ, cv::Mat& scaled);

}  // namespace tallen
