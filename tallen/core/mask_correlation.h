#pragma once

#include <opencv2/core.hpp>

namespace tallen {

// A template mask made ready for normalised cross-correlation in pictures of one size: its
// spectrum, the tiling of the search, and the norm that divides every score. Preparing it is
// about a third of a search, so a batch prepares it once.
struct PreparedMask {
  cv::Mat mask;          // 8-bit, one channel: the template mask as prepared
  cv::Size pictureSize;  // the size of the pictures it is prepared for
  cv::Mat spectrum;      // CV_32F, DFT of the zero-padded mask
  cv::Size blockSize;    // the scores computed per tile
  double norm = 0.0;     // the template's root sum of squares
};

// Work images of a search, kept by the caller so that repeated calls reuse their memory.
struct MaskCorrelationBuffers {
  cv::Mat tile;    // CV_32F, the DFT of one tile of the picture
  cv::Mat ones;    // 8-bit, 1 where the picture mask is set
  cv::Mat counts;  // CV_32S, integral of `ones`
};

// Prepares `templateMask` (8-bit, one channel, no larger than `pictureSize`) for searches in
// pictures of `pictureSize`, unless `prepared` already holds the same mask for that size.
void prepareMask(const cv::Mat& templateMask, cv::Size pictureSize, PreparedMask& prepared);

// Normalised cross-correlation of `pictureMask` (8-bit, one channel, of the prepared size) with
// the prepared template mask, into `scores` (CV_32F, picture minus template plus one in each
// direction, score at each top-left corner). The same floats as cv::matchTemplate with
// TM_CCORR_NORMED, bit for bit, for any 8-bit pictures; masks of only 0 and 255 skip the
// full-size double integrals that the library builds.
void correlateMask(const cv::Mat& pictureMask, const PreparedMask& prepared, cv::Mat& scores,
                   MaskCorrelationBuffers& buffers);

}  // namespace tallen
