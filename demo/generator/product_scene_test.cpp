/*
 * Tests the picture drawing and the fixed demo set. drawProductPicture must repeat exactly for one
 * shot and differ only by noise when the seed changes. It must show a bright plate on a dark
 * table. Each defect must change a patch of bounded size inside the plate's box. The template must
 * fit every picture size in use. The demo set is checked for unique names and all four defect
 * values, and a per-picture fingerprint pins each demo picture's pixels.
 */
#include "demo/generator/product_scene.h"

#include "demo/generator/demo_set.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace demo {
namespace {

const cv::Size kPicture(640, 480);

// Gray conversion gives one channel, which countNonZero and boundingRect require; absdiff makes
// the argument order irrelevant.
cv::Mat absDiffGray(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat diff;
  cv::absdiff(a, b, diff);
  cv::cvtColor(diff, diff, cv::COLOR_BGR2GRAY);
  return diff;
}

TEST(ProductScene, SameShotGivesTheSamePixels) {
  // A tilted, shifted plate without a defect, so the test covers rotation and translation.
  const ProductShot shot{7.0, {12.5, -8.0}, Defect::kNone, 42};
  const cv::Mat a = drawProductPicture(kPicture, shot);
  ASSERT_EQ(a.type(), CV_8UC3);
  ASSERT_EQ(a.size(), kPicture);
  // Drawing the same shot twice must give identical pixels, which is what a zero infinity norm
  // shows.
  EXPECT_EQ(cv::norm(a, drawProductPicture(kPicture, shot), cv::NORM_INF), 0.0);

  ProductShot reseeded = shot;
  reseeded.seed = 43;
  const cv::Mat noiseOnly = absDiffGray(a, drawProductPicture(kPicture, reseeded));
  EXPECT_GT(cv::countNonZero(noiseOnly), 0);
  // Same-seed pictures are identical, so any difference here comes from noise of sigma 5 per
  // channel. A moved plate would instead show differences near the gap between plate and table
  // brightness, far above 50.
  EXPECT_LT(cv::norm(noiseOnly, cv::NORM_INF), 50.0);  // noise, not a moved plate
}

TEST(ProductScene, BrightPlateOnDarkTable) {
  const cv::Mat picture = drawProductPicture(kPicture, {0.0, {0.0, 0.0}, Defect::kNone, 1});
  cv::Mat gray;
  cv::cvtColor(picture, gray, cv::COLOR_BGR2GRAY);
  // At this pose the top-left 60 by 60 corner lies on the table.
  EXPECT_LT(cv::mean(gray(cv::Rect(0, 0, 60, 60)))[0], 50.0);
  EXPECT_GT(cv::mean(gray(cv::Rect(320 - 60, 240 + 70, 20, 20)))[0], 170.0);  // plate, no feature
}

// Produces readable test names. kNone leaves the switch and is named "none".
std::string defectName(const ::testing::TestParamInfo<Defect>& info) {
  switch (info.param) {
    case Defect::kScratch:
      return "scratch";
    case Defect::kMissingFeature:
      return "missing_feature";
    case Defect::kBlob:
      return "blob";
    case Defect::kNone:
      break;
  }
  return "none";
}

// Each flaw changes a patch of the plate that is large against the template, and nothing else.
class DefectVariant : public ::testing::TestWithParam<Defect> {};

TEST_P(DefectVariant, ChangesOnlyAPartOfThePlate) {
  // The good and flawed shots share pose and seed, so their noise is identical and only the defect
  // differs.
  const ProductShot good{-4.0, {5.0, 3.0}, Defect::kNone, 9};
  ProductShot flawed = good;
  flawed.defect = GetParam();
  const cv::Mat changed =
      absDiffGray(drawProductPicture(kPicture, good), drawProductPicture(kPicture, flawed)) > 40;
  const cv::Size templ = templateSizeFor(kPicture);
  const int area = templ.width * templ.height;
  // At 640 wide the template is 210 by 330, or 69300 pixels, so a defect must change between 693
  // and 6930 pixels.
  EXPECT_GT(cv::countNonZero(changed), area / 100);
  EXPECT_LT(cv::countNonZero(changed), area / 10);
  // The plate of this shot lies within the template-sized box around its centre.
  const cv::Rect plate(325 - templ.width / 2, 243 - templ.height / 2, templ.width, templ.height);
  const cv::Rect box = cv::boundingRect(changed);
  // The intersection equals the box only when every changed pixel lies inside the plate's box.
  EXPECT_EQ(plate & box, box);
}

INSTANTIATE_TEST_SUITE_P(ProductScene, DefectVariant,
                         ::testing::Values(Defect::kScratch, Defect::kMissingFeature,
                                           Defect::kBlob),
                         defectName);

// The flow needs the template inside every picture, at every size the bench uses.
TEST(ProductScene, TemplateFitsTheSizesInUse) {
  // At 640 by 480 the template is 210 by 330; the larger sizes scale it by width.
  for (const cv::Size size : {cv::Size(640, 480), cv::Size(2592, 1944), cv::Size(4000, 3000)}) {
    const cv::Size templ = templateSizeFor(size);
    EXPECT_GT(templ.width, 0);
    EXPECT_LT(templ.width, size.width);
    EXPECT_LT(templ.height, size.height);
  }
}

TEST(DemoSet, NamesAreUniqueAndEveryDefectIsThere) {
  std::vector<NamedShot> all = goodSamples();
  const std::vector<NamedShot> checks = inspectionPictures();
  all.insert(all.end(), checks.begin(), checks.end());
  std::set<std::string> names;
  std::set<Defect> defects;
  for (const NamedShot& shot : all) {
    EXPECT_TRUE(names.insert(shot.name).second) << shot.name;
    defects.insert(shot.shot.defect);
  }
  // Four counts all Defect values, kNone included, so every flaw appears somewhere in the demo
  // set.
  EXPECT_EQ(defects.size(), 4u);
  for (const NamedShot& shot : goodSamples()) EXPECT_EQ(shot.shot.defect, Defect::kNone);
}

// FNV-1a over every byte of a picture: a fingerprint that changes with any pixel.
std::uint64_t fingerprint(const cv::Mat& picture) {
  std::uint64_t hash = 1469598103934665603ULL;
  for (int y = 0; y < picture.rows; ++y) {
    const uchar* row = picture.ptr(y);
    // ptr(y) and a byte count of cols times elemSize per row read only pixel bytes, even in a
    // matrix with padding between rows.
    for (std::size_t i = 0; i < picture.cols * picture.elemSize(); ++i) {
      hash = (hash ^ row[i]) * 1099511628211ULL;
    }
  }
  return hash;
}

// The demo, the command-line tests and the screenshots rely on these exact pictures; the evaluation
// set was added beside them and must not move a pixel of theirs.
TEST(DemoSet, PicturesAreThoseTheDemoHasAlwaysDrawn) {
  // Any change to the drawing, the noise or a shot's parameters changes at least one of these
  // values at 640 by 480.
  const std::map<std::string, std::uint64_t> expected{
      {"good_1", 0xb08bbac0e73ba124ULL},        {"good_2", 0xaed31abbeecd3b7eULL},
      {"good_3", 0x03b4e2c7cc567802ULL},        {"good_4", 0x5b0f0a0d48683038ULL},
      {"good_5", 0x0bf86f512edac1e4ULL},        {"good_6", 0xa9d554b5f8081219ULL},
      {"good_7", 0xac1a8a9d16dcebf6ULL},        {"good_8", 0x716edd3c6e1ea701ULL},
      {"check_good_1", 0x37d86cc1aad51bb6ULL},  {"check_good_2", 0xf58b53b0146599e1ULL},
      {"check_scratch", 0xe4f06a7fc2c07dbbULL}, {"check_missing_hole", 0x2be4b81d049966b7ULL},
      {"check_blob", 0x6a516b2aeb00f70bULL},
  };
  std::vector<NamedShot> all = goodSamples();
  const std::vector<NamedShot> checks = inspectionPictures();
  all.insert(all.end(), checks.begin(), checks.end());
  // Equal sizes plus one match per name mean no picture can be added, dropped or renamed
  // unnoticed.
  ASSERT_EQ(all.size(), expected.size());
  for (const NamedShot& shot : all) {
    ASSERT_EQ(expected.count(shot.name), 1u) << shot.name;
    EXPECT_EQ(fingerprint(drawProductPicture(kPicture, shot.shot)), expected.at(shot.name))
        << shot.name;
  }
}

}  // namespace
}  // namespace demo
