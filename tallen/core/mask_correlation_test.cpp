/*
 * Checks that prepareMask and correlateMask give exactly the floats that cv::matchTemplate gives
 * with TM_CCORR_NORMED, comparing raw bytes with no tolerance. A table of cases varies picture and
 * template sizes, mask content, and whether the picture is a view into a larger image. Further
 * tests check three things: that one PreparedMask serves several pictures and is rebuilt when the
 * mask bytes or picture size change, that PreparedMaskStore shares one preparation between two
 * threads and counts it, and which inputs are refused. Every test prepares before it correlates,
 * because correlateMask needs a mask prepared for the picture's size.
 */
#include "tallen/core/mask_correlation.h"

#include "tallen/core/procedure_error.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

namespace tallen {
namespace {

// kEmpty and kFull are all 0 and all 255. kGrey keeps random levels from 0 to 255, so it fails the
// count path's sum check and exercises the double-integral path.
enum class Content { kBlobs, kNoise, kEmpty, kFull, kGrey };

// One row of the parameter table; its name also becomes the generated test name.
struct CorrelationCase {
  std::string name;
  cv::Size picture;
  cv::Size templ;
  Content content;
  bool pictureIsView;  // the picture is a window of a larger image
};

// Lets gtest print a failing parameter by its name instead of by its bytes.
std::ostream& operator<<(std::ostream& out, const CorrelationCase& c) { return out << c.name; }

// An 8-bit mask of `size`; a seed per image so that picture and template differ.
cv::Mat maskOf(cv::Size size, Content content, int seed) {
  // Starting at zero means kEmpty needs no further work and blobs are drawn on black.
  cv::Mat image(size, CV_8UC1, cv::Scalar(0));
  // Seeds the default RNG that cv::randu draws from, so noise and grey content repeat for each
  // seed; blobs use their own RNG built from the same seed.
  cv::setRNGSeed(seed);
  switch (content) {
    case Content::kBlobs: {
      cv::RNG rng(seed);
      for (int i = 0; i < 12; ++i) {
        const cv::Point centre(rng.uniform(0, size.width), rng.uniform(0, size.height));
        // The upper bound is at least 2, so uniform(1, bound) is never an empty range for tiny
        // templates. For example, a 20x12 template gives bound 4 and radii 1 to 3.
        const int radius = rng.uniform(1, std::max(2, std::min(size.width, size.height) / 3));
        cv::circle(image, centre, radius, cv::Scalar(255), cv::FILLED);
      }
      break;
    }
    case Content::kNoise:
      cv::randu(image, 0, 256);
      // Turns uniform levels into only 0 or 255, so noise stays a two-valued mask that the count
      // path accepts.
      cv::threshold(image, image, 127, 255, cv::THRESH_BINARY);
      break;
    case Content::kEmpty:
      break;
    case Content::kFull:
      image.setTo(255);
      break;
    case Content::kGrey:
      cv::randu(image, 0, 256);
      break;
  }
  return image;
}

// Compares each row's content bytes with memcmp and skips any padding between rows, so a
// difference in the last bit, or -0.0 against 0.0, counts as a mismatch.
bool sameFloats(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return false;
  for (int y = 0; y < a.rows; ++y) {
    if (std::memcmp(a.ptr(y), b.ptr(y), a.cols * a.elemSize()) != 0) return false;
  }
  return true;
}

// The reference: the library's own result for the same picture and template.
cv::Mat libraryScores(const cv::Mat& picture, const cv::Mat& templ) {
  cv::Mat scores;
  cv::matchTemplate(picture, templ, scores, cv::TM_CCORR_NORMED);
  return scores;
}

class MaskCorrelationMatchesTheLibrary : public ::testing::TestWithParam<CorrelationCase> {};

// Seeds 1 and 2 make the picture and the template differ.
TEST_P(MaskCorrelationMatchesTheLibrary, BitForBit) {
  const CorrelationCase& c = GetParam();
  cv::Mat picture = maskOf(c.picture, c.content, 1);
  // Copies the picture into a noisy larger image and swaps in a view of that spot. The view's rows
  // then have a step wider than their content, and reading past the view would take in noise.
  if (c.pictureIsView) {
    // With the offset (25, 11), the extra 40x30 leaves margins of 15 columns to the right and 19
    // rows below.
    cv::Mat larger = maskOf(c.picture + cv::Size(40, 30), Content::kNoise, 3);
    picture.copyTo(larger(cv::Rect(cv::Point(25, 11), c.picture)));
    picture = larger(cv::Rect(cv::Point(25, 11), c.picture));
  }
  // A full template over an empty picture and the reverse give zero windows and norms.
  const Content templateContent = c.content == Content::kEmpty ? Content::kFull : c.content;
  const cv::Mat templ = maskOf(c.templ, templateContent, 2);
  // Kept so the test can check afterwards that correlateMask did not write into the picture.
  const cv::Mat pictureBefore = picture.clone();

  PreparedMask prepared;
  MaskCorrelationBuffers buffers;
  prepareMask(templ, picture.size(), prepared);
  cv::Mat scores;
  correlateMask(picture, prepared, scores, buffers);

  EXPECT_TRUE(sameFloats(scores, libraryScores(picture, templ)));
  EXPECT_EQ(cv::norm(picture, pictureBefore, cv::NORM_INF), 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MaskCorrelationMatchesTheLibrary,
    ::testing::ValuesIn(std::vector<CorrelationCase>{
        {"OneTile", {96, 64}, {20, 12}, Content::kBlobs, false},
        {"TilesWithPartialOnesAtTheEdges", {700, 650}, {30, 20}, Content::kBlobs, false},
        {"NoiseOverManyTiles", {520, 610}, {9, 14}, Content::kNoise, false},
        {"LargeTemplate", {640, 480}, {262, 206}, Content::kBlobs, false},
        {"TemplateAsLargeAsThePicture", {120, 80}, {120, 80}, Content::kBlobs, false},
        {"OnePixelTemplate", {50, 40}, {1, 1}, Content::kNoise, false},
        {"OneColumnTemplate", {300, 260}, {1, 37}, Content::kNoise, false},
        {"OneRowPicture", {300, 1}, {17, 1}, Content::kNoise, false},
        {"EmptyPicture", {200, 150}, {40, 30}, Content::kEmpty, false},
        {"FullPicture", {200, 150}, {40, 30}, Content::kFull, false},
        {"GreyLevelsTakeTheLibrarysIntegral", {330, 290}, {25, 31}, Content::kGrey, false},
        {"PictureIsAWindowOfALargerImage", {310, 270}, {28, 19}, Content::kBlobs, true},
    }),
    [](const ::testing::TestParamInfo<CorrelationCase>& info) { return info.param.name; });

// One preparation serves two pictures. A byte-equal copy leaves it in place, while one flipped
// pixel or another picture size forces a new preparation.
TEST(MaskCorrelation, APreparedMaskServesManyPicturesAndFollowsAChangedMask) {
  const cv::Size size(400, 300);
  cv::Mat templ = maskOf(cv::Size(60, 45), Content::kBlobs, 7);
  PreparedMask prepared;
  MaskCorrelationBuffers buffers;
  prepareMask(templ, size, prepared);
  for (int seed : {11, 12}) {
    const cv::Mat picture = maskOf(size, Content::kBlobs, seed);
    cv::Mat scores;
    correlateMask(picture, prepared, scores, buffers);
    EXPECT_TRUE(sameFloats(scores, libraryScores(picture, templ))) << "picture " << seed;
  }

  // The same bytes in another image are the same mask; a changed pixel is a new one.
  cv::Mat copy = templ.clone();
  // isPreparedFor compares bytes, not Mat identity, so this call returns early and keeps the
  // existing spectrum.
  prepareMask(copy, size, prepared);
  // Blob pixels are 0 or 255, so this flips one pixel. If the next call did not re-prepare, the
  // scores would follow templ instead of copy and the comparison would fail.
  copy.at<uchar>(20, 30) = static_cast<uchar>(255 - copy.at<uchar>(20, 30));
  prepareMask(copy, size, prepared);
  const cv::Mat picture = maskOf(size, Content::kBlobs, 13);
  cv::Mat scores;
  correlateMask(picture, prepared, scores, buffers);
  EXPECT_TRUE(sameFloats(scores, libraryScores(picture, copy)));

  // Prepared again for another picture size.
  const cv::Mat smaller = maskOf(cv::Size(200, 100), Content::kBlobs, 14);
  // The picture size differs, so the tiling and spectrum are rebuilt; without this, correlateMask
  // would throw.
  prepareMask(copy, smaller.size(), prepared);
  correlateMask(smaller, prepared, scores, buffers);
  EXPECT_TRUE(sameFloats(scores, libraryScores(smaller, copy)));
}

TEST(PreparedMaskStore, PreparesAMaskOnceForAllSearchesAndANewOneWhenItChanges) {
  const cv::Size size(300, 200);
  cv::Mat templ = maskOf(cv::Size(40, 30), Content::kBlobs, 7);
  PreparedMaskStore store;
  std::shared_ptr<const PreparedMask> first;
  std::shared_ptr<const PreparedMask> second;
  // Both threads ask at once, one with a clone. The mutex serialises them, and the later one finds
  // latest_ equal by bytes, so both get one pointer and the count is 1.
  std::thread other([&] { second = store.prepare(templ, size); });
  first = store.prepare(templ.clone(), size);
  other.join();
  EXPECT_EQ(first, second);
  EXPECT_EQ(store.preparedCount(), 1);

  cv::Mat changed = templ.clone();
  changed.at<uchar>(0, 0) = static_cast<uchar>(255 - changed.at<uchar>(0, 0));
  // Builds a new object rather than changing the shared one, so first still holds the old
  // template.
  const std::shared_ptr<const PreparedMask> renewed = store.prepare(changed, size);
  EXPECT_NE(renewed, first);
  // A 301-wide picture forces a third preparation: the original, the changed mask, and the changed
  // mask at the new size.
  EXPECT_EQ(store.prepare(changed, cv::Size(301, 200))->pictureSize, cv::Size(301, 200));
  EXPECT_EQ(store.preparedCount(), 3);
  // A search that holds the earlier mask still finds the earlier template.
  const cv::Mat picture = maskOf(size, Content::kBlobs, 8);
  MaskCorrelationBuffers buffers;
  cv::Mat scores;
  // first stays alive through its shared_ptr even though the store has moved on twice.
  correlateMask(picture, *first, scores, buffers);
  EXPECT_TRUE(sameFloats(scores, libraryScores(picture, templ)));
}

TEST(MaskCorrelation, RefusesWhatItCannotSearch) {
  const cv::Mat templ = maskOf(cv::Size(60, 45), Content::kBlobs, 7);
  PreparedMask prepared;
  MaskCorrelationBuffers buffers;
  cv::Mat scores;
  // A template wider or taller than the picture.
  EXPECT_THROW(prepareMask(templ, cv::Size(59, 100), prepared), ProcedureError);
  EXPECT_THROW(prepareMask(templ, cv::Size(100, 44), prepared), ProcedureError);
  // Colour or empty masks.
  EXPECT_THROW(prepareMask(cv::Mat(10, 10, CV_8UC3), cv::Size(20, 20), prepared), ProcedureError);
  EXPECT_THROW(prepareMask(cv::Mat(), cv::Size(20, 20), prepared), ProcedureError);
  // A picture of another size than the one prepared for.
  prepareMask(templ, cv::Size(100, 100), prepared);
  // One column more than prepared for.
  EXPECT_THROW(correlateMask(cv::Mat(100, 101, CV_8UC1, cv::Scalar(0)), prepared, scores, buffers),
               ProcedureError);
  // The size matches, but CV_32FC1 fails the 8-bit one-channel check, which runs before the size
  // comparison.
  EXPECT_THROW(correlateMask(cv::Mat(100, 100, CV_32FC1, cv::Scalar(0)), prepared, scores, buffers),
               ProcedureError);
}

}  // namespace
}  // namespace tallen
