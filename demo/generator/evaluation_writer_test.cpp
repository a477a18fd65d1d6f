/*
 * Checks writeEvaluationProduct against its header: the folder layout and table rows of a small
 * bar set, byte-identical output for equal seeds, refusal of a target that holds files without
 * touching them, and removal of staging folders after a failure or a stopped run. Each test writes
 * under the fixture's own scratch folder. Files are read back through two helpers: one returns the
 * whole text, the other its lines. With kFew, the tests expect 9 pictures, of which 5 are
 * defective and carry masks.
 */
#include "demo/generator/evaluation_writer.h"

#include "testing/scratch_folder.h"

#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace demo {
namespace {

namespace fs = std::filesystem;

// Binary mode and istreambuf_iterator keep every byte, newlines included; a file that cannot be
// opened reads as an empty string.
std::string readText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream stream(text);
  // getline drops each "\n", so a table ending in a newline gives no trailing empty entry; a
  // header plus 9 rows gives 10 entries.
  for (std::string line; std::getline(stream, line);) result.push_back(line);
  return result;
}

// A fresh folder per test, removed afterwards.
class EvaluationWriter : public ::testing::Test {
 protected:
  kit::testing::ScratchFolder folder_;
  // root_ is declared after folder_, so it is initialised from a folder that already exists;
  // swapping the two members would read folder_ before its construction.
  const fs::path root_{folder_.path()};
};

const EvaluationCounts kFew{2, 2, 5};

TEST_F(EvaluationWriter, WritesTheDocumentedLayout) {
  // Seed 5 produces 9 pictures, which is also the value returned.
  EXPECT_EQ(writeEvaluationProduct(root_, EvaluationProduct::kBar, kFew, 5), 9);
  const fs::path bar = root_ / "bar";
  EXPECT_EQ(readText(bar / "param.csv"), "width,height\n150,360\n");
  const std::vector<std::string> table = lines(readText(bar / "pictures.csv"));
  ASSERT_EQ(table.size(), 10u);
  EXPECT_EQ(table[0],
            "picture,mask,role,defect,angle,shift_x,shift_y,light,defocus,jpeg_quality,"
            "defect_pixels");
  // rfind(prefix, 0) == 0 tests for a prefix. The rows follow plan order: rows 1 and 2 are model
  // pictures, 3 and 4 are good, and the defective rows start at 5.
  EXPECT_EQ(table[1].rfind("model/good_01.jpg,,model,none,", 0), 0u) << table[1];
  EXPECT_EQ(table[3].rfind("good/good_01.jpg,,good,none,", 0), 0u) << table[3];
  EXPECT_EQ(table[5].rfind("bad/scratch/scratch_01.jpg,bad/scratch/scratch_01_mask.png,bad,"
                           "scratch,",
                           0),
            0u)
      << table[5];

  // Every picture named in the table decodes at the picture size; every defective one has its mask
  // beside it, lossless, with as many white pixels as the table says.
  const std::vector<EvaluationShot> shots = planEvaluationSet(EvaluationProduct::kBar, kFew, 5);
  int masks = 0;
  for (const EvaluationShot& shot : shots) {
    // The set is re-planned with the same seed to learn each stem, so the check does not depend on
    // the table's text.
    const cv::Mat picture = cv::imread((bar / (shot.stem + ".jpg")).string(), cv::IMREAD_COLOR);
    ASSERT_FALSE(picture.empty()) << shot.stem;
    EXPECT_EQ(picture.size(), kEvaluationPictureSize);
    const fs::path maskPath = bar / (shot.stem + kMaskSuffix);
    EXPECT_EQ(fs::exists(maskPath), shot.role == ShotRole::kBad) << shot.stem;
    if (shot.role != ShotRole::kBad) continue;
    ++masks;
    // IMREAD_UNCHANGED keeps the channel count, so the CV_8U check shows that the mask was stored
    // as one 8-bit channel.
    const cv::Mat mask = cv::imread(maskPath.string(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(mask.type(), CV_8U) << maskPath;
    const cv::Mat drawn = renderEvaluationShot(shot, kEvaluationPictureSize).defectMask;
    // A zero infinity norm means every pixel matches a fresh render, so saving and reading the
    // mask lost nothing.
    EXPECT_EQ(cv::norm(mask, drawn, cv::NORM_INF), 0.0) << maskPath;
  }
  EXPECT_EQ(masks, 5);
  // Each of the five kinds gets its own folder, even though kFew yields only five defective
  // pictures.
  for (const fs::path& kind : {"scratch", "spot", "missing", "stain", "chip"}) {
    EXPECT_TRUE(fs::is_directory(bar / "bad" / kind)) << kind;
  }
  // The staging folder is gone after success, and no other product was written.
  EXPECT_FALSE(fs::exists(root_ / ".bar.incomplete"));
  EXPECT_FALSE(fs::exists(root_ / "plate"));
}

TEST_F(EvaluationWriter, SameSeedWritesTheSameBytes) {
  writeEvaluationProduct(root_ / "a", EvaluationProduct::kPlate, kFew, 9);
  writeEvaluationProduct(root_ / "b", EvaluationProduct::kPlate, kFew, 9);
  // The third set differs only in its seed.
  writeEvaluationProduct(root_ / "c", EvaluationProduct::kPlate, kFew, 10);
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root_ / "a" / "plate")) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const fs::path relative = fs::relative(entry.path(), root_ / "a");
    EXPECT_EQ(readText(entry.path()), readText(root_ / "b" / relative)) << relative;
  }
  // Two csv files, nine pictures and five masks.
  EXPECT_EQ(files, 2 + 9 + 5);
  // A different seed changes at least the recorded conditions.
  EXPECT_NE(readText(root_ / "a" / "plate" / "pictures.csv"),
            readText(root_ / "c" / "plate" / "pictures.csv"));
}

// A set is written whole or not at all, never over files someone keeps.
TEST_F(EvaluationWriter, RefusesAFolderThatHoldsAnythingAndLeavesIt) {
  fs::create_directories(root_ / "plate" / "model");
  // The file here stands for a picture a user keeps from an earlier set.
  std::ofstream(root_ / "plate" / "model" / "good_01.jpg") << "kept";
  try {
    writeEvaluationProduct(root_, EvaluationProduct::kPlate, kFew, 1);
    FAIL() << "wrote over a folder with files";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find((root_ / "plate").string()), std::string::npos)
        << error.what();
    EXPECT_NE(std::string(error.what()).find("remove it or choose another folder"),
              std::string::npos)
        << error.what();
  }
  EXPECT_EQ(readText(root_ / "plate" / "model" / "good_01.jpg"), "kept");
  // Nothing was added beside the kept file, and no staging folder was created.
  EXPECT_FALSE(fs::exists(root_ / "plate" / "param.csv"));
  EXPECT_FALSE(fs::exists(root_ / ".plate.incomplete"));

  fs::create_directories(root_ / "bar");  // empty: taken
  // An empty folder counts as free, so writing succeeds and fills it.
  EXPECT_EQ(writeEvaluationProduct(root_, EvaluationProduct::kBar, kFew, 1), 9);
  EXPECT_TRUE(fs::exists(root_ / "bar" / "param.csv"));
}

TEST_F(EvaluationWriter, AFailedRunLeavesNoPartialSet) {
  // A regular file where dir should be a folder makes the write fail; the file must survive
  // untouched.
  std::ofstream(root_ / "not-a-folder") << "x";
  EXPECT_THROW(writeEvaluationProduct(root_ / "not-a-folder", EvaluationProduct::kBar, kFew, 1),
               std::runtime_error);
  EXPECT_EQ(readText(root_ / "not-a-folder"), "x");

  // What a stopped run left behind is cleared, not mixed into the new set.
  fs::create_directories(root_ / ".bar.incomplete" / "good");
  std::ofstream(root_ / ".bar.incomplete" / "good" / "good_99.jpg") << "stale";
  writeEvaluationProduct(root_, EvaluationProduct::kBar, kFew, 1);
  // The stale picture did not reach the finished set, because staging is cleared before writing
  // starts.
  EXPECT_FALSE(fs::exists(root_ / "bar" / "good" / "good_99.jpg"));
  EXPECT_FALSE(fs::exists(root_ / ".bar.incomplete"));
}

}  // namespace
}  // namespace demo
