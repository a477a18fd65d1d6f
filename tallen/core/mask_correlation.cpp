#include "tallen/core/mask_correlation.h"

#include "tallen/core/procedure_error.h"
#include "tallen/core/size_text.h"
#include "tallen/core/template_fit.h"

#include <opencv2/core/hal/hal.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

// The search repeats OpenCV's own steps for TM_CCORR_NORMED with the same calls in the same
// order: the same tiling and transforms for the correlation, the same double arithmetic for the
// normalisation. Only the window sums of squares come from elsewhere, exactly equal.
namespace tallen {
namespace {

// The library's tiling of a correlation.
constexpr double kBlockScale = 4.5;
constexpr int kMinBlockSize = 256;
constexpr double kMaskValue = 255.0;
// Rows of the scratch memory, so that its size never overflows an int.
constexpr int kScratchRow = 1 << 16;

bool sameBytes(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return false;
  const std::size_t rowBytes = a.cols * a.elemSize();
  for (int y = 0; y < a.rows; ++y) {
    if (std::memcmp(a.ptr(y), b.ptr(y), rowBytes) != 0) return false;
  }
  return true;
}

void requireMask(const cv::Mat& image, const char* what) {
  if (image.empty() || image.type() != CV_8UC1) {
    throw ProcedureError(std::string(what) + " must be a non-empty 8-bit one-channel image");
  }
}

cv::Size scoreSize(cv::Size picture, cv::Size templ) {
  return cv::Size(picture.width - templ.width + 1, picture.height - templ.height + 1);
}

// Both the block and the transform size follow the template's size, capped by the scores.
void chooseTiling(cv::Size templ, cv::Size scores, cv::Size& blockSize, cv::Size& dftSize) {
  blockSize.width = cvRound(templ.width * kBlockScale);
  blockSize.width = std::max(blockSize.width, kMinBlockSize - templ.width + 1);
  blockSize.width = std::min(blockSize.width, scores.width);
  blockSize.height = cvRound(templ.height * kBlockScale);
  blockSize.height = std::max(blockSize.height, kMinBlockSize - templ.height + 1);
  blockSize.height = std::min(blockSize.height, scores.height);

  dftSize.width = std::max(cv::getOptimalDFTSize(blockSize.width + templ.width - 1), 2);
  dftSize.height = cv::getOptimalDFTSize(blockSize.height + templ.height - 1);
  if (dftSize.width <= 0 || dftSize.height <= 0) {
    throw ProcedureError("the template search of a " + sizeText(templ) +
                          " template is too large to transform");
  }
  blockSize.width = std::min(dftSize.width - templ.width + 1, scores.width);
  blockSize.height = std::min(dftSize.height - templ.height + 1, scores.height);
}

// The template's root sum of squares, as the library derives it from its mean and deviation.
double rootSumOfSquares(const cv::Mat& templ) {
  cv::Scalar mean;
  cv::Scalar deviation;
  cv::meanStdDev(templ, mean, deviation);
  const double invArea = 1.0 / (static_cast<double>(templ.rows) * templ.cols);
  const double variance = deviation[0] * deviation[0] + deviation[1] * deviation[1] +
                          deviation[2] * deviation[2] + deviation[3] * deviation[3];
  const double meanSquare =
      variance + mean[0] * mean[0] + mean[1] * mean[1] + mean[2] * mean[2] + mean[3] * mean[3];
  double norm = std::sqrt(meanSquare);
  norm /= std::sqrt(invArea);
  return norm;
}

bool isPreparedFor(const PreparedMask& prepared, const cv::Mat& templateMask,
                   cv::Size pictureSize) {
  return prepared.pictureSize == pictureSize && sameBytes(prepared.mask, templateMask);
}

// Raw correlation of `picture` with the prepared spectrum, tile by tile, into `scores`; `tile`
// is a CV_32F image of the spectrum's size.
void correlate(const cv::Mat& picture, const PreparedMask& prepared, cv::Mat& scores,
               cv::Mat& tile) {
  const cv::Size templ = prepared.mask.size();
  const cv::Size blockSize = prepared.blockSize;
  const cv::Size dftSize = prepared.spectrum.size();
  const int tilesX = (scores.cols + blockSize.width - 1) / blockSize.width;
  const int tilesY = (scores.rows + blockSize.height - 1) / blockSize.height;
  const cv::Ptr<cv::hal::DFT2D> forward(
      cv::hal::DFT2D::create(dftSize.width, dftSize.height, CV_32F, 1, 1, CV_HAL_DFT_IS_INPLACE,
                             blockSize.height + templ.height - 1));
  const cv::Ptr<cv::hal::DFT2D> inverse(cv::hal::DFT2D::create(
      dftSize.width, dftSize.height, CV_32F, 1, 1,
      CV_HAL_DFT_IS_INPLACE | CV_HAL_DFT_INVERSE | CV_HAL_DFT_SCALE, blockSize.height));

  for (int i = 0; i < tilesX * tilesY; ++i) {
    const int x = (i % tilesX) * blockSize.width;
    const int y = (i / tilesX) * blockSize.height;
    const cv::Size block(std::min(blockSize.width, scores.cols - x),
                         std::min(blockSize.height, scores.rows - y));
    // A tile with its template margin always lies inside the picture.
    const cv::Size covered(block.width + templ.width - 1, block.height + templ.height - 1);
    // Zero beside and below the tile's pixels only: they overwrite everything else.
    if (covered.width < dftSize.width) {
      tile(cv::Rect(covered.width, 0, dftSize.width - covered.width, covered.height)).setTo(0);
    }
    if (covered.height < dftSize.height) {
      tile.rowRange(covered.height, dftSize.height).setTo(0);
    }
    cv::Mat pixels = tile(cv::Rect(cv::Point(0, 0), covered));
    picture(cv::Rect(cv::Point(x, y), covered)).convertTo(pixels, CV_32F);

    const bool fullHeight = block.height == blockSize.height;
    if (fullHeight) {
      forward->apply(tile.data, static_cast<int>(tile.step), tile.data,
                     static_cast<int>(tile.step));
    } else {
      cv::dft(tile, tile, 0, covered.height);
    }
    cv::mulSpectrums(tile, prepared.spectrum, tile, 0, true);
    if (fullHeight) {
      inverse->apply(tile.data, static_cast<int>(tile.step), tile.data,
                     static_cast<int>(tile.step));
    } else {
      cv::dft(tile, tile, cv::DFT_INVERSE + cv::DFT_SCALE, block.height);
    }
    tile(cv::Rect(cv::Point(0, 0), block)).copyTo(scores(cv::Rect(cv::Point(x, y), block)));
  }
}

// Divides each raw score by the template's norm times the root sum of squares of its window;
// `windowSquares(y, x)` gives the latter's square for the window at (x, y).
template <typename WindowSquares>
void normalise(cv::Mat& scores, double templateNorm, const WindowSquares& windowSquares) {
  for (int y = 0; y < scores.rows; ++y) {
    float* row = scores.ptr<float>(y);
    for (int x = 0; x < scores.cols; ++x) {
      double score = row[x];
      const double squares = windowSquares(y, x);
      const double spread = std::max(squares, 0.0);
      double divisor;
      // The library's guard against rounding, kept to the last bit.
      if (spread <= std::min(0.5, 10 * FLT_EPSILON * squares)) {
        divisor = 0;
      } else {
        divisor = std::sqrt(spread) * templateNorm;
      }
      if (std::fabs(score) < divisor) {
        score /= divisor;
      } else if (std::fabs(score) < divisor * 1.125) {
        score = score > 0 ? 1 : -1;
      } else {
        score = 0;
      }
      row[x] = static_cast<float>(score);
    }
  }
}

// A mask of only 0 and 255: its integral of set pixels stays within int, and a window's sum of
// squares is 255 squared times its count, the same double the library's integral gives.
// `counts` (CV_32S, one larger than the picture each way) and `ones` (8-bit, of its size) are
// work images.
bool normaliseByCounts(const cv::Mat& picture, cv::Size templ, double templateNorm, cv::Mat& scores,
                       cv::Mat& counts, cv::Mat& ones) {
  cv::threshold(picture, ones, 0, 1, cv::THRESH_BINARY);
  cv::integral(ones, counts, CV_32S);
  const double set = counts.at<int>(picture.rows, picture.cols);
  if (cv::sum(picture)[0] != kMaskValue * set) return false;

  const double square = kMaskValue * kMaskValue;
  normalise(scores, templateNorm, [&](int y, int x) {
    const int* top = counts.ptr<int>(y);
    const int* bottom = counts.ptr<int>(y + templ.height);
    const int count = bottom[x + templ.width] - bottom[x] - top[x + templ.width] + top[x];
    return square * count;
  });
  return true;
}

// Any other 8-bit picture: the library's own double integral.
void normaliseBySquares(const cv::Mat& picture, cv::Size templ, double templateNorm,
                        cv::Mat& scores) {
  cv::Mat sums;
  cv::Mat squares;
  cv::integral(picture, sums, squares, CV_64F);
  normalise(scores, templateNorm, [&](int y, int x) {
    const double* top = squares.ptr<double>(y);
    const double* bottom = squares.ptr<double>(y + templ.height);
    return top[x] - top[x + templ.width] - bottom[x] + bottom[x + templ.width];
  });
}

}  // namespace

void prepareMask(const cv::Mat& templateMask, cv::Size pictureSize, PreparedMask& prepared) {
  requireMask(templateMask, "the template mask");
  requireTemplateFits(templateMask.size(), pictureSize);
  if (isPreparedFor(prepared, templateMask, pictureSize)) return;

  const cv::Size templ = templateMask.size();
  cv::Size blockSize;
  cv::Size dftSize;
  chooseTiling(templ, scoreSize(pictureSize, templ), blockSize, dftSize);
  // Invalid until complete, so that a failure halfway never leaves a stale match.
  prepared.pictureSize = cv::Size();
  cv::Mat& spectrum = prepared.spectrum;
  spectrum.create(dftSize, CV_32F);
  cv::Mat pixels = spectrum(cv::Rect(cv::Point(0, 0), templ));
  templateMask.convertTo(pixels, CV_32F);
  if (dftSize.width > templ.width) {
    spectrum(cv::Rect(templ.width, 0, dftSize.width - templ.width, templ.height)).setTo(0);
  }
  const cv::Ptr<cv::hal::DFT2D> transform(cv::hal::DFT2D::create(
      dftSize.width, dftSize.height, CV_32F, 1, 1, CV_HAL_DFT_IS_INPLACE, templ.height));
  transform->apply(spectrum.data, static_cast<int>(spectrum.step), spectrum.data,
                   static_cast<int>(spectrum.step));
  prepared.blockSize = blockSize;
  prepared.norm = rootSumOfSquares(templateMask);
  templateMask.copyTo(prepared.mask);
  prepared.pictureSize = pictureSize;
}

void correlateMask(const cv::Mat& pictureMask, const PreparedMask& prepared, cv::Mat& scores,
                   MaskCorrelationBuffers& buffers) {
  requireMask(pictureMask, "the picture mask");
  if (prepared.pictureSize != pictureMask.size()) {
    throw ProcedureError("the template mask was prepared for a " + sizeText(prepared.pictureSize) +
                          " picture, not for " + sizeText(pictureMask.size()));
  }
  const cv::Size picture = pictureMask.size();
  const cv::Size templ = prepared.mask.size();
  scores.create(scoreSize(picture, templ), CV_32F);

  const cv::Size dftSize = prepared.spectrum.size();
  const std::size_t tileBytes =
      static_cast<std::size_t>(dftSize.width) * dftSize.height * sizeof(float);
  const std::size_t countsBytes =
      static_cast<std::size_t>(picture.height + 1) * (picture.width + 1) * sizeof(int);
  const bool countable = pictureMask.total() <= static_cast<std::size_t>(INT_MAX);
  const std::size_t needed =
      countable ? std::max(tileBytes, countsBytes + pictureMask.total()) : tileBytes;
  cv::Mat& scratch = buffers.scratch;
  if (scratch.total() < needed) {
    scratch.create(static_cast<int>((needed + kScratchRow - 1) / kScratchRow), kScratchRow, CV_8U);
  }

  cv::Mat tile(dftSize, CV_32F, scratch.data);
  correlate(pictureMask, prepared, scores, tile);
  if (countable) {
    cv::Mat counts(picture.height + 1, picture.width + 1, CV_32S, scratch.data);
    cv::Mat ones(picture, CV_8U, scratch.data + countsBytes);
    if (normaliseByCounts(pictureMask, templ, prepared.norm, scores, counts, ones)) return;
  }
  normaliseBySquares(pictureMask, templ, prepared.norm, scores);
}

std::shared_ptr<const PreparedMask> PreparedMaskStore::prepare(const cv::Mat& templateMask,
                                                               cv::Size pictureSize) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (latest_ && isPreparedFor(*latest_, templateMask, pictureSize)) return latest_;
  // A new object: searches still running keep the one they were given.
  auto prepared = std::make_shared<PreparedMask>();
  prepareMask(templateMask, pictureSize, *prepared);
  latest_ = prepared;
  ++preparedCount_;
  return latest_;
}

int PreparedMaskStore::preparedCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return preparedCount_;
}

}  // namespace tallen
