// The command line and the model record: continuing, refusing, reporting.
#include "tallen/cli/command_line.h"

#include "tallen/cli/cli_test_support.h"
#include "tallen/core/model_record.h"
#include "tallen/core/procedure.h"
#include "storage/file_set.h"
#include "storage/folder_lock.h"

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace tallen {
namespace {

namespace fs = std::filesystem;
using cli_testing::InspectionArea;
using cli_testing::readFile;
using cli_testing::RunResult;
using cli_testing::runTallen;
using cli_testing::WorkingDirectoryGuard;
using nlohmann::json;

std::string picture(const std::string& name) { return "../pictures/" + name + ".jpg"; }

// Each test runs in a fresh inspection area: the five demo shots and two product-free frames are
// written first, and the working directory is moved into the area's work folder, so every relative
// model file name and the "../pictures/" paths resolve there.
class CommandLineModel : public ::testing::Test {
 protected:
  // guard_ is built from area_.work(), so area_ must be declared before it: members are
  // initialised in declaration order, not in the order of this list. Being declared last, guard_
  // is also destroyed first, restoring the working directory before area_ goes.
  CommandLineModel() : guard_(area_.work()) {
    // These names are what picture() later turns into "../pictures/<name>.jpg" for the command
    // line.
    for (const char* name : {"good_1", "good_2", "good_3", "check_good_1", "check_scratch"}) {
      area_.writePicture(name, cli_testing::demoShot(name));
    }
    // Frames without the product: an empty white table and a covered lens.
    area_.writeImage("white.jpg",
                     cv::Mat(cli_testing::kPictureSize, CV_8UC3, cv::Scalar::all(255)));
    // Both frames have the same size as the demo shots, so only their content, not their size,
    // sets them apart from a good part.
    area_.writeImage("black.jpg", cv::Mat(cli_testing::kPictureSize, CV_8UC3, cv::Scalar::all(0)));
  }

  // Runs "status --format json" and returns its single JSON line, with the process exit status
  // added under "exit" so callers can check the parsed fields and the exit code together.
  static json status() {
    const RunResult result = runTallen({"status", "--format", "json"});
    // A mismatch says why on standard error, as every non-zero status does.
    EXPECT_EQ(result.err.empty(), result.status == kExitSuccess) << result.err;
    // JSON status output must be exactly one line; a second line would still make the parse below
    // fail or mislead.
    const std::vector<std::string> lines = cli_testing::splitLines(result.out);
    EXPECT_EQ(lines.size(), 1u) << result.out;
    // The fixture's own parse throws on malformed output, which fails the calling test rather than
    // returning a partial object.
    json parsed = json::parse(result.out);
    parsed["exit"] = result.status;
    return parsed;
  }

  // A missing file reads as no bytes instead of throwing, so its digest is that of empty input and
  // simply fails to equal the recorded one.
  static std::string digest(const char* file) {
    const std::string bytes = readFile(file).value_or("");
    return sha256Hex(std::vector<uchar>(bytes.begin(), bytes.end()));
  }

  // Leaves a model of a template cut from good_1 and two samples, good_1 and good_2. Later
  // messages such as "model of 2 samples" rest on that count.
  void registerModel() {
    ASSERT_EQ(runTallen({"--quiet", "template", picture("good_1")}).status, kExitSuccess);
    ASSERT_EQ(runTallen({"--quiet", "register", picture("good_1"), picture("good_2")}).status,
              kExitSuccess);
  }

  InspectionArea area_;
  WorkingDirectoryGuard guard_;
};

// Walks one model through every state: none, template only, sampled, then read by inspect,
// checking status after each step.
TEST_F(CommandLineModel, RecordFollowsTemplateRegisterRegisterInspect) {
  // With no model at all, status reports it as not present and exits with the check-failed code,
  // not the error code.
  json s = status();
  EXPECT_EQ(s["present"], false);
  EXPECT_EQ(s["exit"], kExitCheckFailed);

  ASSERT_EQ(runTallen({"--quiet", "template", picture("good_1")}).status, kExitSuccess);
  s = status();
  // A template without samples is no model a line can judge by.
  EXPECT_EQ(s["exit"], kExitCheckFailed);
  EXPECT_EQ(s["usable"], false);
  EXPECT_EQ(s["files"][kMeanFile], "absent");
  EXPECT_EQ(s["samples"], 0);
  // The template size in the record is whatever the demo derives from the picture size, so this
  // stays right if kPictureSize changes.
  EXPECT_EQ(s["templateSize"]["width"], demo::templateSizeFor(cli_testing::kPictureSize).width);
  EXPECT_EQ(s["files"][kTemplateFile], "matches");

  ASSERT_EQ(runTallen({"--quiet", "register", picture("good_1"), picture("good_2")}).status,
            kExitSuccess);
  // A second register adds to the first: 2 samples from the call above plus good_3 gives the 3
  // expected below.
  ASSERT_EQ(runTallen({"--quiet", "register", picture("good_3")}).status, kExitSuccess);
  s = status();
  EXPECT_EQ(s["exit"], kExitSuccess);
  EXPECT_EQ(s["samples"], 3);
  EXPECT_EQ(s["matches"], true);
  EXPECT_EQ(s["usable"], true);
  for (const char* file : {kTemplateFile, kMeanFile, kThresholdFile}) {
    EXPECT_EQ(s["files"][file], "matches") << file;
  }
  // The stored digests are those of the bytes on disk.
  const std::optional<ModelRecord> record = readModelRecord();
  ASSERT_TRUE(record.has_value());
  for (const char* file : {kTemplateFile, kMeanFile, kThresholdFile}) {
    EXPECT_EQ(record->sha256.at(file), digest(file)) << file;
  }

  // Comparing the record's bytes before and after shows that inspect only reads the model and
  // rewrites nothing, not even with identical content.
  const std::string before = readFile(kModelRecordFile).value_or("");
  const RunResult inspected = runTallen({"--quiet", "inspect", picture("check_good_1")});
  ASSERT_EQ(inspected.status, kExitSuccess) << inspected.err;
  EXPECT_EQ(inspected.err, "");
  EXPECT_EQ(readFile(kModelRecordFile), before);

  // Without --format, status prints "name: value" lines, with one line per model file giving its
  // state.
  const RunResult text = runTallen({"status"});
  EXPECT_EQ(text.status, kExitSuccess);
  EXPECT_NE(text.out.find("samples: 3\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("gdaccnumI.jpg: matches\n"), std::string::npos) << text.out;
}

// A re-cut replaced a model of samples without a trace; it is kept as --new keeps it, and said.
TEST_F(CommandLineModel, NewTemplateKeepsTheSampledModelAsThePreviousGeneration) {
  // Two samples are registered before the re-cut, which is why the message below says "2 samples".
  registerModel();
  const std::string mean = readFile(kMeanFile).value();
  const std::string record = readFile(kModelRecordFile).value();
  // Without --quiet, so the note about the kept generation can be read from standard error.
  const RunResult cut = runTallen({"template", picture("good_2")});
  ASSERT_EQ(cut.status, kExitSuccess) << cut.err;
  EXPECT_NE(cut.err.find("the replaced model of 2 samples is kept as gdaccnumI.prev.jpg"),
            std::string::npos)
      << cut.err;
  EXPECT_EQ(readFile("gdaccnumI.prev.jpg"), mean);
  EXPECT_EQ(readFile("tallen-model.prev.json"), record);
  // A second cut replaces a model of no samples: the kept generation stays the sampled one.
  const RunResult again = runTallen({"template", picture("good_3")});
  ASSERT_EQ(again.status, kExitSuccess) << again.err;
  EXPECT_EQ(again.err.find("kept"), std::string::npos) << again.err;
  EXPECT_EQ(readFile("tallen-model.prev.json"), record);
}

// After a re-cut, the old mean file may still be on disk, but the record no longer names it.
TEST_F(CommandLineModel, NewTemplateMakesTheNextRegisterStartAfresh) {
  registerModel();
  ASSERT_EQ(runTallen({"--quiet", "template", picture("good_2")}).status, kExitSuccess);
  json s = status();
  EXPECT_EQ(s["samples"], 0);
  // "not recorded" differs from the "absent" of a fresh template: the file exists but the record
  // does not vouch for it.
  EXPECT_EQ(s["files"][kMeanFile], "not recorded");
  // The mean and tolerance of the template before are no model of this one.
  EXPECT_EQ(s["exit"], kExitCheckFailed);
  EXPECT_EQ(s["usable"], false);
  // A plain inspect still runs, but its warning names the template mismatch.
  const RunResult inspected = runTallen({"--quiet", "inspect", picture("check_good_1")});
  EXPECT_NE(inspected.err.find("not built with the current template"), std::string::npos)
      << inspected.err;

  // Registration begins again at sample 1 instead of continuing the count of 2 that came before
  // the re-cut.
  const RunResult registered = runTallen({"register", picture("good_3")});
  ASSERT_EQ(registered.status, kExitSuccess) << registered.err;
  EXPECT_NE(registered.err.find("sample 1 registered"), std::string::npos) << registered.err;
  EXPECT_EQ(status()["samples"], 1);
}

// Verdicts need a usable model: refused with the reason and what to do before any picture, while
// the plain ratios still come with a warning.
TEST_F(CommandLineModel, VerdictsRefuseAModelThatIsNotUsable) {
  // --max-ratio asks for verdicts, so this argument list needs a usable model. The same list is
  // run in each model state below.
  const std::vector<std::string> judged = {"--quiet", "inspect", "--max-ratio", "0.005",
                                           picture("check_good_1")};
  RunResult result = runTallen(judged);
  // With no model files at all, the refusal is an error, not a check failure.
  EXPECT_EQ(result.status, kExitError);
  EXPECT_NE(result.err.find("no model"), std::string::npos) << result.err;

  ASSERT_EQ(runTallen({"--quiet", "template", picture("good_1")}).status, kExitSuccess);
  result = runTallen(judged);
  EXPECT_EQ(result.status, kExitError);
  // Refused before any picture is processed, so not even a line for check_good_1 is printed.
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("no samples yet (register good samples)"), std::string::npos)
      << result.err;
  const RunResult text = runTallen({"status"});
  EXPECT_EQ(text.status, kExitCheckFailed);
  EXPECT_NE(text.out.find("gdaccnumI.jpg: absent\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("usable: no: "), std::string::npos) << text.out;

  ASSERT_EQ(runTallen({"--quiet", "register", picture("good_1"), picture("good_2"),
                       picture("good_3")})
                .status,
            kExitSuccess);
  // Three registered samples make the model usable, so the same verdict run now succeeds.
  EXPECT_EQ(runTallen(judged).status, kExitSuccess);
  EXPECT_NE(runTallen({"status"}).out.find("usable: yes\n"), std::string::npos);

  // Cutting a new template leaves the sampled mean and tolerance belonging to the old one.
  ASSERT_EQ(runTallen({"--quiet", "template", picture("good_2")}).status, kExitSuccess);
  result = runTallen(judged);
  EXPECT_EQ(result.status, kExitError);
  EXPECT_NE(result.err.find("built with another template"), std::string::npos) << result.err;
  // Without --max-ratio no verdict is asked for, so inspect proceeds despite the template
  // mismatch.
  EXPECT_EQ(runTallen({"--quiet", "inspect", picture("check_good_1")}).status, kExitSuccess);
}

// One way of breaking a registered model on disk, with what status and the refusal are expected to
// say about it.
struct DamageCase {
  const char* label;
  // Runs after registerModel, with the working directory set to the area's work folder.
  std::function<void()> damage;  // in the working directory
  // Null when the damage leaves no per-file state to check, as when the record itself is removed.
  const char* statusState;       // the state of the damaged file in status, or null
  // Text expected in both the register refusal and the inspect warning.
  const char* messagePart;
};

// Makes gtest print a case by its label instead of dumping the bytes of the struct, which holds a
// std::function.
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.label; }

class CommandLineDamagedModel : public CommandLineModel,
                                public ::testing::WithParamInterface<DamageCase> {};

// A plain register refuses to continue a model whose record does not vouch for it, changing
// nothing; --start and --new still work; inspect goes on but warns.
TEST_P(CommandLineDamagedModel, RefusesToContinueButObeysStartAndNew) {
  const DamageCase& c = GetParam();
  registerModel();
  // The snapshot is taken after the damage, so comparing it later proves that the refused register
  // left the damaged state untouched.
  c.damage();
  const auto before = area_.snapshot();

  const RunResult refused = runTallen({"--quiet", "register", picture("good_3")});
  EXPECT_EQ(refused.status, kExitError);
  // The refusal must give the reason and both ways forward: continuing with --start N or beginning
  // anew with --new.
  for (const char* part : {c.messagePart, "--start N", "--new"}) {
    EXPECT_NE(refused.err.find(part), std::string::npos) << part << " in " << refused.err;
  }
  EXPECT_EQ(area_.snapshot(), before);

  const json s = status();
  EXPECT_EQ(s["exit"], kExitCheckFailed);
  EXPECT_EQ(s["matches"], false);
  // For no_record, statusState is null and only the overall mismatch above is checked.
  if (c.statusState) EXPECT_EQ(s["files"][kMeanFile], c.statusState);

  const RunResult inspected = runTallen({"--quiet", "inspect", picture("check_good_1")});
  EXPECT_EQ(inspected.status, kExitSuccess) << inspected.err;
  // inspect still succeeds, but only after warning with the same reason register gave.
  EXPECT_NE(inspected.err.find("tallen: warning: "), std::string::npos) << inspected.err;
  EXPECT_NE(inspected.err.find(c.messagePart), std::string::npos) << inspected.err;

  // --start 3 makes good_3 sample number 3, overriding the count the record could no longer vouch
  // for; status then shows 3 and a usable model.
  const RunResult started = runTallen({"--quiet", "register", "--start", "3", picture("good_3")});
  ASSERT_EQ(started.status, kExitSuccess) << started.err;
  EXPECT_EQ(status()["samples"], 3);
  EXPECT_EQ(status()["exit"], kExitSuccess);
  // --new discards the damaged model and starts over, so the count drops to 1.
  ASSERT_EQ(runTallen({"--quiet", "register", "--new", picture("good_3")}).status, kExitSuccess);
  EXPECT_EQ(status()["samples"], 1);
}

// The first two damage the mean file in place, the first by one appended byte and the second by
// replacing it with the threshold file's bytes. The third deletes the record.
const DamageCase kDamageCases[] = {
    {"mean_changed_by_hand",
     [] { std::ofstream(kMeanFile, std::ios::app | std::ios::binary) << "x"; }, "differs",
     "gdaccnumI.jpg differs from the record"},
    {"record_of_another_model",
     [] { fs::copy_file(kThresholdFile, kMeanFile, fs::copy_options::overwrite_existing); },
     "differs", "gdaccnumI.jpg differs from the record"},
    {"no_record", [] { fs::remove(kModelRecordFile); }, nullptr, "have no record"},
};

// The labels become the test-name suffixes, so they may use only letters, digits and underscores,
// as gtest requires.
INSTANTIATE_TEST_SUITE_P(CommandLineModel, CommandLineDamagedModel,
                         ::testing::ValuesIn(kDamageCases),
                         [](const auto& info) { return std::string(info.param.label); });

// With a template but neither a record nor a mean file, there is nothing to continue, so register
// starts at 1 instead of refusing as in the no_record damage case.
TEST_F(CommandLineModel, WithoutRecordOrModelRegisterStartsAtOne) {
  ASSERT_EQ(runTallen({"--quiet", "template", picture("good_1")}).status, kExitSuccess);
  fs::remove(kModelRecordFile);
  const RunResult registered = runTallen({"register", picture("good_1")});
  ASSERT_EQ(registered.status, kExitSuccess) << registered.err;
  EXPECT_NE(registered.err.find("sample 1 registered"), std::string::npos) << registered.err;
  EXPECT_EQ(status()["samples"], 1);
}

// A record cut off in the middle of its JSON cannot be read at all.
TEST_F(CommandLineModel, DamagedRecordIsNamed) {
  registerModel();
  // The truncated text leaves the "samples" value missing, so the file does not parse.
  std::ofstream(kModelRecordFile, std::ios::trunc) << "{\"format\": 1, \"samples\": ";
  const auto before = area_.snapshot();
  const RunResult refused = runTallen({"register", picture("good_3")});
  EXPECT_EQ(refused.status, kExitError);
  EXPECT_NE(refused.err.find("tallen-model.json: not a model record"), std::string::npos)
      << refused.err;
  EXPECT_EQ(area_.snapshot(), before);
  // An unreadable record makes status itself fail with the error code, not report a mismatch.
  EXPECT_EQ(runTallen({"status"}).status, kExitError);
}

// A record edited to a count a narrowing read would wrap or cut, or to another template size:
// nothing takes it for the model it is not.
struct ImpossibleRecordCase {
  // Used as the gtest name suffix and printed label.
  const char* label;
  // Changes the parsed record of a two-sample model in memory; the test writes the result back.
  std::function<void(json&)> edit;
  const char* messagePart;
  int statusExit;  // a record that cannot be read is an error; one that disagrees, a mismatch
};

void PrintTo(const ImpossibleRecordCase& c, std::ostream* os) { *os << c.label; }

class CommandLineImpossibleRecord : public CommandLineModel,
                                    public ::testing::WithParamInterface<ImpossibleRecordCase> {};

// Each edited record must be neither continued by register nor reported by status as matching the
// files.
TEST_P(CommandLineImpossibleRecord, IsNeitherContinuedNorCalledMatching) {
  const ImpossibleRecordCase& c = GetParam();
  registerModel();
  json record = json::parse(readFile(kModelRecordFile).value_or(""));
  c.edit(record);
  // dump(2) rewrites the record as valid, indented JSON, so only the edited value, not the syntax,
  // is wrong.
  std::ofstream(kModelRecordFile, std::ios::trunc) << record.dump(2) << "\n";
  const auto before = area_.snapshot();

  const RunResult refused = runTallen({"register", picture("good_3")});
  EXPECT_EQ(refused.status, kExitError) << refused.err;
  EXPECT_NE(refused.err.find(c.messagePart), std::string::npos) << refused.err;
  // No "sample N registered" line may appear, so nothing was saved before the refusal.
  EXPECT_EQ(refused.err.find("registered"), std::string::npos) << refused.err;
  EXPECT_EQ(area_.snapshot(), before);

  const RunResult text = runTallen({"status"});
  EXPECT_EQ(text.status, c.statusExit) << text.err;
  EXPECT_EQ(text.out.find("files: match the record"), std::string::npos) << text.out;
  // Depending on the case, the reason can come on standard output or standard error, so both are
  // searched.
  EXPECT_NE((text.out + text.err).find(c.messagePart), std::string::npos) << text.out << text.err;
}

// 4294967296 is 2^32, which a 32-bit unsigned read turns into 0; 4294967297 turns into 1. At
// 2147483647, the largest 32-bit int, the next sample number would overflow.
const ImpossibleRecordCase kImpossibleRecords[] = {
    {"countWrappingToZero", [](json& r) { r["samples"] = 4294967296ULL; },
     "impossible sample count 4294967296", kExitError},
    {"countWrappingToOne", [](json& r) { r["samples"] = 4294967297ULL; },
     "impossible sample count 4294967297", kExitError},
    {"countWithoutANextNumber", [](json& r) { r["samples"] = 2147483647; },
     "impossible sample count 2147483647", kExitError},
    {"fractionalCount", [](json& r) { r["samples"] = 8.5; }, "8.5 is not a whole number",
     kExitError},
    {"sizeOfAnotherTemplate",
     [](json& r) { r["templateSize"]["width"] = r["templateSize"]["width"].get<int>() + 1; },
     "not of the record's template size", kExitCheckFailed},
};

INSTANTIATE_TEST_SUITE_P(CommandLineModel, CommandLineImpossibleRecord,
                         ::testing::ValuesIn(kImpossibleRecords),
                         [](const auto& info) { return std::string(info.param.label); });

// The settings file sits one level up, in the area root; it is named "../param.csv" from the
// working directory.
TEST_F(CommandLineModel, RecordOfAnotherSizeThanTheSettingsDoesNotMatch) {
  registerModel();
  // 100x100 differs from the record's template size, so status reports a mismatch, not an error.
  area_.writeFile("param.csv", "width,height\n100,100\n");
  const RunResult text = runTallen({"status"});
  EXPECT_EQ(text.status, kExitCheckFailed);
  EXPECT_NE(text.err.find("is not the 100x100 of ../param.csv"), std::string::npos) << text.err;
}

// A registration in another program is halfway through its renames (its model files do not yet
// match the record) while it holds the folder: an inspection waits for it instead of warning.
TEST_F(CommandLineModel, RecordIsCheckedUnderTheFolderLock) {
  // Simulates another program midway through a registration: it holds the folder lock while the
  // mean file briefly holds other bytes.
  registerModel();
  const std::string mean = readFile(kMeanFile).value_or("");
  std::promise<void> halfway;
  // The thread captures halfway and mean by reference; the join below keeps both alive until it
  // ends.
  std::thread writer([&halfway, &mean] {
    // The exclusive lock is taken before the mean file is overwritten and released only when the
    // lambda returns, after the original bytes are back.
    const storage::FolderLock lock(".", storage::LockMode::kExclusive);
    std::ofstream(kMeanFile, std::ios::trunc | std::ios::binary) << "half-way";
    // Signals only after the file is damaged, so the inspection below surely starts while the lock
    // is held.
    halfway.set_value();
    // The 300 ms give the inspection time to reach the lock while it is still held. An inspection
    // that checked without the lock would see "half-way" and warn.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::ofstream(kMeanFile, std::ios::trunc | std::ios::binary) << mean;
  });
  halfway.get_future().wait();
  const RunResult inspected = runTallen({"--quiet", "inspect", picture("check_good_1")});
  // Joined before the assertions, so the thread never outlives the locals it captured.
  writer.join();
  EXPECT_EQ(inspected.status, kExitSuccess) << inspected.err;
  // Empty standard error shows that the inspection waited for the lock and then found the restored
  // bytes.
  EXPECT_EQ(inspected.err, "");
}

// Each writing call takes the folder's lock once, at its entry, and recovers the folder once
// right after: a register of several pictures saves each sample under that one lock. The stray
// temporary of an interrupted save is gone once the call has run.
struct OneLockCase {
  // Also used as the test-name suffix.
  const char* label;
  std::vector<std::string> arguments;
};

void PrintTo(const OneLockCase& c, std::ostream* os) { *os << c.label; }

class CommandLineOneLock : public CommandLineModel,
                           public ::testing::WithParamInterface<OneLockCase> {};

TEST_P(CommandLineOneLock, LocksAndRecoversTheFolderOnce) {
  // A template exists first, so register has a model to add to and configure has a folder to
  // change.
  ASSERT_EQ(runTallen({"--quiet", "template", picture("good_1")}).status, kExitSuccess);
  // The file is written through the area into its work folder, which is the working directory the
  // check below looks in.
  area_.writeFile("work/.model.jpg.abcdef.tmp", "left by a killed save");
  // The counters run on across tests, so only their growth during this one call is compared.
  const long locks = storage::folderLocksTaken();
  const long recoveries = storage::folderRecoveriesRun();
  const RunResult result = runTallen(GetParam().arguments);
  ASSERT_EQ(result.status, kExitSuccess) << result.err;
  // The register case passes three pictures, yet the lock count grows by exactly 1.
  EXPECT_EQ(storage::folderLocksTaken() - locks, 1);
  EXPECT_EQ(storage::folderRecoveriesRun() - recoveries, 1);
  EXPECT_FALSE(fs::exists(".model.jpg.abcdef.tmp"));
}

// Covers the three writing commands, including a register of several pictures, which must still
// lock only once.
INSTANTIATE_TEST_SUITE_P(WritingCalls, CommandLineOneLock,
                         ::testing::Values(OneLockCase{"template",
                                                       {"--quiet", "template", picture("good_2")}},
                                           OneLockCase{"register",
                                                       {"--quiet", "register", picture("good_1"),
                                                        picture("good_2"), picture("good_3")}},
                                           OneLockCase{"configure", {"configure", "--widen", "1"}}),
                         [](const ::testing::TestParamInfo<OneLockCase>& info) {
                           return std::string(info.param.label);
                         });

// A frame without the product scores far below a good part (0.99 and more): register refuses it
// naming the picture and writing nothing, inspect calls it not located.
struct FrameCase {
  // Also used as the test-name suffix.
  const char* label;
  const char* file;
  const char* refusal;  // the reason when the inspection refuses the frame
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.label; }

class CommandLineEmptyFrame : public CommandLineModel,
                              public ::testing::WithParamInterface<FrameCase> {};

TEST_P(CommandLineEmptyFrame, IsRefusedByRegisterAndNotLocatedByInspect) {
  // A third sample is added before any frame is tried.
  registerModel();
  ASSERT_EQ(runTallen({"--quiet", "register", picture("good_3")}).status, kExitSuccess);
  // The frames are written by the fixture as plain image files, so their path is spelled out in
  // full rather than built by picture().
  const std::string frame = std::string("../pictures/") + GetParam().file;
  const auto before = area_.snapshot();
  const RunResult refused = runTallen({"--quiet", "register", frame});
  EXPECT_EQ(refused.status, kExitError);
  // The refusal names the offending path, and the unchanged snapshot shows no sample was saved.
  EXPECT_NE(refused.err.find(frame), std::string::npos) << refused.err;
  EXPECT_EQ(area_.snapshot(), before);

  const RunResult judged =
      runTallen({"--quiet", "inspect", "--max-ratio", "0.005", picture("check_good_1"), frame});
  // One frame not passing makes the whole run a check failure.
  EXPECT_EQ(judged.status, kExitCheckFailed) << judged.err;
  const std::vector<std::string> lines = cli_testing::splitLines(judged.out);
  // One output line per picture, in argument order: check_good_1 first, then the frame.
  ASSERT_EQ(lines.size(), 2u) << judged.out;
  // Only the last tab-separated field of the good picture's line is checked.
  EXPECT_EQ(lines[0].substr(lines[0].rfind('\t')), "\tpass");
  // The inspection itself may refuse a picture without any object: its line says why.
  if (lines[1].rfind("-\t", 0) == 0) {
    EXPECT_EQ(lines[1], "-\t" + frame + "\trefused\t" + GetParam().refusal);
    return;
  }
  // Everything after the first field must name the frame and say it was not located.
  EXPECT_EQ(lines[1].substr(lines[1].find('\t')), "\t" + frame + "\tnot located");
}

// Each case gives the refusal reason the inspection must print for that frame, if it refuses it.
const FrameCase kFrames[] = {
    {"white", "white.jpg", ""},
    {"black", "black.jpg",
     "no object found in the picture: nothing is brighter than the background"}};

INSTANTIATE_TEST_SUITE_P(CommandLineModel, CommandLineEmptyFrame, ::testing::ValuesIn(kFrames),
                         [](const auto& info) { return std::string(info.param.label); });

// The default minimum score is 0.9, and the white frame scores below it with a value printed as
// "0." followed by its digits.
TEST_F(CommandLineModel, WhiteFrameScoreIsNamedAndMinimumZeroDisablesTheCheck) {
  registerModel();
  const RunResult refused = runTallen({"--quiet", "register", "../pictures/white.jpg"});
  EXPECT_NE(refused.err.find("template match score 0."), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("below the minimum 0.9"), std::string::npos) << refused.err;
  // At a minimum of 0.5 the same white frame is accepted.
  const RunResult lowered =
      runTallen({"--quiet", "register", "--min-score", "0.5", "../pictures/white.jpg"});
  EXPECT_EQ(lowered.status, kExitSuccess) << lowered.err;
  // A minimum of 0 turns the score check off entirely.
  const RunResult disabled =
      runTallen({"--quiet", "register", "--min-score", "0", "../pictures/white.jpg"});
  EXPECT_EQ(disabled.status, kExitSuccess) << disabled.err;
  // The two samples from registerModel plus the two accepted white frames give 4.
  EXPECT_EQ(status()["samples"], 4);
}

}  // namespace
}  // namespace tallen
