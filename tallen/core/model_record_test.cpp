/*
 * Tests the model record from both ends: hashing, encoding and parsing of record text, refusal of
 * malformed text and of unusable record files, and the records that real saves leave behind. The
 * RecordOfSaves fixture drives processImage with generated product pictures in a scratch working
 * directory, then reads the stored record back and compares it with the digests of the files on
 * disk. Mode kTemplateMode cuts a template; modes 1 and 2 register samples, and the records show
 * the sample count following them. verifyModelRecord and recordMatches are checked against files
 * that were edited, removed or left behind by an earlier template.
 */
#include "tallen/core/model_record.h"

#include "tallen/core/procedure.h"
#include "tallen/core/procedure_error.h"
#include "tallen/core/recording_viewer.h"
#include "tallen/core/test_support.h"
#include "demo/generator/product_scene.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace tallen {
namespace {

namespace fs = std::filesystem;
using testing::fileBytes;
using testing::ScopedWorkingDirectory;

// Every generated picture has this size; the fixture writes the template size derived from it, so
// a record's templateSize can be compared with kTemplateSize.
const cv::Size kPictureSize(320, 240);
const cv::Size kTemplateSize = demo::templateSizeFor(kPictureSize);

// Copies each char of the text as one byte, with no terminator, so "abc" hashes as exactly three
// bytes.
std::vector<uchar> bytesOf(const std::string& text) {
  return std::vector<uchar>(text.begin(), text.end());
}

// These are the standard SHA-256 digests of empty input and of "abc"; an empty vector must hash
// without touching any data.
TEST(ModelRecord, Sha256OfKnownInputs) {
  EXPECT_EQ(sha256Hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex(bytesOf("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Settings and sampleSha256 keep their defaults here, so this round trip covers only the core
// fields and a map with two of the three files.
TEST(ModelRecord, ParsesWhatItEncodes) {
  ModelRecord record;
  record.templateSize = cv::Size(210, 330);
  record.samples = 7;
  record.written = "2026-01-02T03:04:05Z";
  record.sha256[kTemplateFile] = sha256Hex(bytesOf("t"));
  record.sha256[kMeanFile] = sha256Hex(bytesOf("m"));
  const std::vector<uchar> bytes = encodeModelRecord(record);
  // The stored form ends in a newline; ASSERT stops the test before the parse if that is broken.
  ASSERT_EQ(bytes.back(), '\n');
  const ModelRecord parsed = parseModelRecord(std::string(bytes.begin(), bytes.end()), "r.json");
  EXPECT_EQ(parsed.templateSize, record.templateSize);
  EXPECT_EQ(parsed.samples, 7);
  EXPECT_EQ(parsed.written, record.written);
  EXPECT_EQ(parsed.sha256, record.sha256);
}

// One piece of refused record text; messagePart need only appear somewhere in the error message.
struct BadRecordCase {
  const char* label;
  const char* text;
  const char* messagePart;
};

// Makes gtest print the label instead of the raw JSON when a case fails.
void PrintTo(const BadRecordCase& c, std::ostream* os) { *os << c.label; }

class ModelRecordRefuses : public ::testing::TestWithParam<BadRecordCase> {};

// Parsing must throw ProcedureError; a successful parse reaches FAIL, and any other exception type
// fails the test as uncaught.
TEST_P(ModelRecordRefuses, NamingTheFile) {
  try {
    parseModelRecord(GetParam().text, "dir/tallen-model.json");
    FAIL() << "parsed";
  } catch (const ProcedureError& e) {
    const std::string message = e.what();
    // rfind(prefix, 0) == 0 is a starts-with test: the message must open with the path given to
    // parseModelRecord, then ": ".
    EXPECT_EQ(message.rfind("dir/tallen-model.json: ", 0), 0u) << message;
    EXPECT_NE(message.find(GetParam().messagePart), std::string::npos) << message;
  }
}

// The wrapping cases are values that cutting to 32 bits would turn into a valid count: 4294967296
// becomes 0, 4294967297 becomes 1. The refusal of 8.0 shows that the whole-number check rejects
// decimal notation even when the value is integral.
const BadRecordCase kBadRecords[] = {
    {"not_json", "{\"format\": 1,", "not a model record"},
    {"array", "[1, 2]", "not a model record"},
    {"newer_format",
     "{\"format\":2,\"templateSize\":{\"width\":1,\"height\":1},\"samples\":0,"
     "\"written\":\"x\",\"sha256\":{}}",
     "unknown format 2"},
    {"no_samples",
     "{\"format\":1,\"templateSize\":{\"width\":1,\"height\":1},\"written\":\"x\",\"sha256\":{}}",
     "missing or malformed"},
    {"samples_as_text",
     "{\"format\":1,\"templateSize\":{\"width\":1,\"height\":1},\"samples\":\"3\","
     "\"written\":\"x\",\"sha256\":{}}",
     "missing or malformed"},
    {"negative_samples",
     "{\"format\":1,\"templateSize\":{\"width\":1,\"height\":1},\"samples\":-1,"
     "\"written\":\"x\",\"sha256\":{}}",
     "impossible"},
    // Counts that a narrowing read would wrap or cut to another, valid-looking model.
    {"samples_beyond_the_next_number",
     "{\"format\":1,\"templateSize\":{\"width\":1,\"height\":1},\"samples\":2147483647,"
     "\"written\":\"x\",\"sha256\":{}}",
     "impossible sample count 2147483647 (it must be from 0 to 2147483646"},
    {"samples_wrapping_to_zero",
     "{\"format\":1,\"templateSize\":{\"width\":1,\"height\":1},\"samples\":4294967296,"
     "\"written\":\"x\",\"sha256\":{}}",
     "impossible sample count 4294967296"},
    {"samples_wrapping_to_one",
     "{\"format\":1,\"templateSize\":{\"width\":1,\"height\":1},\"samples\":4294967297,"
     "\"written\":\"x\",\"sha256\":{}}",
     "impossible sample count 4294967297"},
    {"samples_far_below_zero",
     "{\"format\":1,\"templateSize\":{\"width\":1,\"height\":1},\"samples\":-4294967295,"
     "\"written\":\"x\",\"sha256\":{}}",
     "impossible sample count -4294967295"},
    {"fractional_samples",
     "{\"format\":1,\"templateSize\":{\"width\":1,\"height\":1},\"samples\":8.5,"
     "\"written\":\"x\",\"sha256\":{}}",
     "sample count 8.5 is not a whole number"},
    {"samples_written_as_decimal",
     "{\"format\":1,\"templateSize\":{\"width\":1,\"height\":1},\"samples\":8.0,"
     "\"written\":\"x\",\"sha256\":{}}",
     "is not a whole number"},
    {"width_wrapping_to_one",
     "{\"format\":1,\"templateSize\":{\"width\":4294967297,\"height\":1},\"samples\":1,"
     "\"written\":\"x\",\"sha256\":{}}",
     "impossible template width 4294967297"},
    {"fractional_height",
     "{\"format\":1,\"templateSize\":{\"width\":1,\"height\":1.5},\"samples\":1,"
     "\"written\":\"x\",\"sha256\":{}}",
     "template height 1.5 is not a whole number"},
    {"format_wrapping_to_one",
     "{\"format\":4294967297,\"templateSize\":{\"width\":1,\"height\":1},\"samples\":1,"
     "\"written\":\"x\",\"sha256\":{}}",
     "unknown format 4294967297"},
    {"zero_width",
     "{\"format\":1,\"templateSize\":{\"width\":0,\"height\":1},\"samples\":1,"
     "\"written\":\"x\",\"sha256\":{}}",
     "impossible"},
    {"short_digest",
     "{\"format\":1,\"templateSize\":{\"width\":1,\"height\":1},\"samples\":1,"
     "\"written\":\"x\",\"sha256\":{\"templImage.jpg\":\"ab12\"}}",
     "malformed SHA-256 for templImage.jpg"},
    {"upper_case_digest",
     "{\"format\":1,\"templateSize\":{\"width\":1,\"height\":1},\"samples\":1,"
     "\"written\":\"x\",\"sha256\":{\"templImage.jpg\":"
     "\"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD\"}}",
     "malformed SHA-256"},
    {"settings_not_object",
     "{\"format\":1,\"templateSize\":{\"width\":1,\"height\":1},\"samples\":1,"
     "\"written\":\"x\",\"sha256\":{},\"settings\":3}",
     "settings must be a JSON object"},
    {"settings_sigma_as_text",
     "{\"format\":1,\"templateSize\":{\"width\":1,\"height\":1},\"samples\":1,"
     "\"written\":\"x\",\"sha256\":{},\"settings\":{\"sigma\":\"4\"}}",
     "setting sigma must be a number"},
    {"settings_fractional_area",
     "{\"format\":1,\"templateSize\":{\"width\":1,\"height\":1},\"samples\":1,"
     "\"written\":\"x\",\"sha256\":{},\"settings\":{\"maxArea\":2.5}}",
     "setting maxArea must be a whole number"},
    {"settings_ratio_above_one",
     "{\"format\":1,\"templateSize\":{\"width\":1,\"height\":1},\"samples\":1,"
     "\"written\":\"x\",\"sha256\":{},\"settings\":{\"maxRatio\":1.5}}",
     "out of range"},
    {"settings_median_as_number",
     "{\"format\":1,\"templateSize\":{\"width\":1,\"height\":1},\"samples\":1,"
     "\"written\":\"x\",\"sha256\":{},\"settings\":{\"median\":1}}",
     "setting median must be true or false"},
};

// maxArea and history are not among the fields a preset sets, so presetName still reports "line"
// after they change; the round trip must also keep the sample digests in order.
TEST(ModelRecord, SettingsAndSampleDigestsRoundTrip) {
  ModelRecord record;
  record.templateSize = cv::Size(4, 3);
  record.samples = 2;
  record.written = "2026-01-01T00:00:00Z";
  applyPreset("line", record.settings);
  record.settings.maxArea = 5;
  record.settings.history = false;
  record.sampleSha256 = {std::string(64, 'a'), std::string(64, 'b')};
  const std::vector<uchar> bytes = encodeModelRecord(record);
  const ModelRecord back = parseModelRecord(std::string(bytes.begin(), bytes.end()), "r.json");
  EXPECT_EQ(back.settings, record.settings);
  EXPECT_EQ(back.sampleSha256, record.sampleSha256);
  EXPECT_EQ(presetName(back.settings), "line");
}

// The label becomes the test name, so each label must be a valid gtest name: letters, digits and
// underscores only.
INSTANTIATE_TEST_SUITE_P(ModelRecord, ModelRecordRefuses, ::testing::ValuesIn(kBadRecords),
                         [](const auto& info) { return std::string(info.param.label); });

// 2147483646 is the largest count accepted, since one more sample gives 2147483647, which still
// fits in an int; the failing case above shows that 2147483647 itself is refused.
TEST(ModelRecord, TakesTheLargestCountWhoseNextSampleStillHasANumber) {
  const ModelRecord record = parseModelRecord(
      "{\"format\":1,\"templateSize\":{\"width\":3,\"height\":2},\"samples\":2147483646,"
      "\"written\":\"x\",\"sha256\":{}}",
      "tallen-model.json");
  EXPECT_EQ(record.samples, 2147483646);
  EXPECT_EQ(record.templateSize, cv::Size(3, 2));
}

// One thing put where the record file should be, together with the text its error must contain.
struct UnusableRecordCase {
  const char* label;
  std::function<void()> make;  // puts something in the record's place
  const char* messagePart;
  bool needsUnprivilegedUser;  // root reads any file
};

void PrintTo(const UnusableRecordCase& c, std::ostream* os) { *os << c.label; }

class UnusableRecordFile : public ::testing::TestWithParam<UnusableRecordCase> {};

// What stands in the record's place is named with the system's reason, never a stream error.
TEST_P(UnusableRecordFile, IsNamedWithTheReason) {
  const UnusableRecordCase& c = GetParam();
  // Permission bits do not stop root, so the unreadable case would parse "{}" and fail for another
  // reason.
  if (c.needsUnprivilegedUser && ::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  // make() and readModelRecord() both use the relative kModelRecordFile path, so they meet in the
  // directory this object sets up.
  ScopedWorkingDirectory dir;
  c.make();
  try {
    readModelRecord();
    FAIL() << "read";
  } catch (const ProcedureError& e) {
    const std::string message = e.what();
    // Each refusal opens with the file name and "model record ", whichever way the file is
    // unusable.
    EXPECT_EQ(message.rfind(std::string(kModelRecordFile) + ": model record ", 0), 0u) << message;
    EXPECT_NE(message.find(c.messagePart), std::string::npos) << message;
    // Each message must also tell the user to remove the file.
    EXPECT_NE(message.find("remove it"), std::string::npos) << message;
  }
}

// A symlink that points to its own name loops when it is opened; the FIFO case needs the
// stat-based "not a regular file" check, since opening a FIFO for reading would block.
const UnusableRecordCase kUnusableRecords[] = {
    {"directory", [] { fs::create_directory(kModelRecordFile); }, "is a directory", false},
    {"linkLoop", [] { fs::create_symlink(kModelRecordFile, kModelRecordFile); },
     "Too many levels of symbolic links", false},
    {"fifo", [] { ASSERT_EQ(::mkfifo(kModelRecordFile, 0600), 0); }, "is not a regular file",
     false},
    {"unreadable",
     [] {
       // The content does not matter: with no permissions the open fails before anything is
       // parsed.
       std::ofstream(kModelRecordFile) << "{}";
       fs::permissions(kModelRecordFile, fs::perms::none);
     },
     "Permission denied", true},
};

INSTANTIATE_TEST_SUITE_P(ModelRecord, UnusableRecordFile, ::testing::ValuesIn(kUnusableRecords),
                         [](const auto& info) { return std::string(info.param.label); });

// The procedure's saves, as the dialog's presses make them.
class RecordOfSaves : public ::testing::Test {
 protected:
  // Runs before every test, so press(kTemplateMode, ...) always has a template size to cut with.
  void SetUp() override { dir_.writeTemplateSize(kTemplateSize.width, kTemplateSize.height); }

  // Each seed gives a different generated picture; output goes to a RecordingViewer and a console
  // with no streams, so nothing is displayed.
  void press(int mode, unsigned seed, const ProcedureOptions& options = ProcedureOptions()) {
    RecordingViewer viewer;
    processImage(demo::drawProductPicture(kPictureSize,
                                          {seed * 3.0, {2.0, -1.0}, demo::Defect::kNone, seed}),
                 mode, viewer, Console{nullptr, nullptr}, options);
  }

  // Throws instead of dereferencing an empty optional, so a save that left no record fails the
  // test with a clear error.
  ModelRecord record() const {
    const std::optional<ModelRecord> stored = readModelRecord();
    if (!stored) throw std::runtime_error("no record");
    return *stored;
  }

  // Hashes the file's current bytes for comparison with what the record lists.
  static std::string digestOf(const char* file) {
    const std::string bytes = fileBytes(file);
    return sha256Hex(std::vector<uchar>(bytes.begin(), bytes.end()));
  }

  ScopedWorkingDirectory dir_;
};

TEST_F(RecordOfSaves, DescribesTheFilesOfEverySave) {
  // A fresh directory has no record, and readModelRecord reports that as nullopt rather than as an
  // error.
  EXPECT_FALSE(readModelRecord().has_value());
  press(kTemplateMode, 1);
  ModelRecord r = record();
  EXPECT_EQ(r.templateSize, kTemplateSize);
  EXPECT_EQ(r.samples, 0);
  EXPECT_EQ(r.sha256,
            (std::map<std::string, std::string>{{kTemplateFile, digestOf(kTemplateFile)}}));
  // Only the length is checked, since the clock changes between runs; the literal just has the
  // shape of a record time.
  EXPECT_EQ(r.written.size(), std::string("2026-01-02T03:04:05Z").size()) << r.written;

  press(1, 2);
  press(2, 3);
  r = record();
  EXPECT_EQ(r.samples, 2);
  const std::map<std::string, std::string> model = {{kTemplateFile, digestOf(kTemplateFile)},
                                                    {kMeanFile, digestOf(kMeanFile)},
                                                    {kThresholdFile, digestOf(kThresholdFile)}};
  EXPECT_EQ(r.sha256, model);
  // Right after the saves, every file must hash to the digest recorded for it.
  EXPECT_TRUE(recordMatches(verifyModelRecord(r)));

  // A new template leaves the old mean and threshold on disk, but they are not its model.
  press(kTemplateMode, 4);
  r = record();
  EXPECT_EQ(r.samples, 0);
  EXPECT_EQ(r.sha256.count(kMeanFile), 0u);
  const auto states = verifyModelRecord(r);
  EXPECT_TRUE(recordMatches(states));
  // Entries 1 and 2 are the mean and the threshold, in verifyModelRecord's order; kNotRecorded
  // still counts as a match in recordMatches.
  EXPECT_EQ(states[1].second, FileState::kNotRecorded);
  EXPECT_EQ(states[2].second, FileState::kNotRecorded);

  // Sample 1 starts the model afresh; its record lists all three again.
  press(1, 5);
  r = record();
  EXPECT_EQ(r.samples, 1);
  // All three files are listed again once a sample is registered after the new template.
  EXPECT_EQ(r.sha256.size(), 3u);
  EXPECT_EQ(r.sha256.at(kTemplateFile), digestOf(kTemplateFile));
  EXPECT_EQ(r.sha256.at(kMeanFile), digestOf(kMeanFile));
}

// The record is compared byte for byte, so even its write time must be unchanged after the failed
// press.
TEST_F(RecordOfSaves, AFailedRegistrationLeavesTheRecord) {
  press(kTemplateMode, 1);
  press(1, 2);
  const std::string before = fileBytes(kModelRecordFile);
  ProcedureOptions strict;
  strict.minMatchScore = 1.01;  // no match reaches it
  // The registration throws ProcedureError before anything is saved.
  EXPECT_THROW(press(2, 3, strict), ProcedureError);
  EXPECT_EQ(fileBytes(kModelRecordFile), before);
}

// A file passed in alsoSave is written next to the model with exactly the given bytes.
TEST_F(RecordOfSaves, ExtraFilesAreSavedWithTheModel) {
  press(kTemplateMode, 1);
  ProcedureOptions options;
  options.alsoSave.push_back({"kept.jpg", bytesOf("previous")});
  press(1, 2, options);
  EXPECT_EQ(fileBytes("kept.jpg"), "previous");
}

// remove chooses between deleting the file and appending one byte; state is what verifyModelRecord
// must then report for that file.
struct ChangedFileCase {
  const char* label;
  const char* file;
  bool remove;  // else one byte is appended
  FileState state;
};

void PrintTo(const ChangedFileCase& c, std::ostream* os) { *os << c.label; }

class RecordSeesChangedFiles : public RecordOfSaves,
                               public ::testing::WithParamInterface<ChangedFileCase> {};

// The record is read after the change, so the digests it lists are the ones from before the
// change.
TEST_P(RecordSeesChangedFiles, AndSaysWhich) {
  press(kTemplateMode, 1);
  press(1, 2);
  const ChangedFileCase& c = GetParam();
  if (c.remove) {
    fs::remove(c.file);
  } else {
    // Appending a single zero byte changes the digest but keeps the file present, which yields
    // kDiffers rather than kMissing.
    std::ofstream(c.file, std::ios::app | std::ios::binary) << '\0';
  }
  const auto states = verifyModelRecord(record());
  EXPECT_FALSE(recordMatches(states));
  for (const auto& [name, state] : states) {
    // Only the changed file may differ; the other two must still be reported as kMatches.
    EXPECT_EQ(state, name == c.file ? c.state : FileState::kMatches) << name;
  }
}

const ChangedFileCase kChangedFiles[] = {
    {"template_edited", kTemplateFile, false, FileState::kDiffers},
    {"mean_edited", kMeanFile, false, FileState::kDiffers},
    {"threshold_removed", kThresholdFile, true, FileState::kMissing},
};

INSTANTIATE_TEST_SUITE_P(ModelRecord, RecordSeesChangedFiles, ::testing::ValuesIn(kChangedFiles),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace tallen
