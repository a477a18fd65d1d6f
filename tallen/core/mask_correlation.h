#pragma once

#include <opencv2/core.hpp>

#include <memory>
#include <mutex>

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

// Work memory of a search, kept by the caller so that repeated calls reuse it: the transform of
// a tile first, then the window counts, which are never needed at the same time.
struct MaskCorrelationBuffers {
  cv::Mat scratch;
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

// The latest prepared template mask, shared by the searches of a batch so that parallel searches
// prepare a template once. Safe to share between threads.
class PreparedMaskStore {
 public:
  // `templateMask` prepared for `pictureSize` as prepareMask does it; the stored one while the
  // mask and the size stay. A caller asking while another prepares waits for that one.
  std::shared_ptr<const PreparedMask> prepare(const cv::Mat& templateMask, cv::Size pictureSize);

  // How many masks were prepared so far (not answered from the store).
  int preparedCount() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const PreparedMask> latest_;
  int preparedCount_ = 0;
};

}  // namespace tallen
