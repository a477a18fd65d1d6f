/*
 * Tests the working folder's lock, its recovery after an interrupted save, and the lock timeout
 * setting, all against real files in a scratch directory. The fixture builds a model from a
 * template and two samples through processImage. The crash test first records the file operations
 * of one undisturbed call. It then replays that call killed before each operation and checks that
 * a following inspection finds exactly the old or the new files. Other tests use a child process
 * to hold or take the lock, make the folder read-only, and parse timeout values.
 */
#include "tallen/core/working_folder.h"

#include "tallen/core/procedure.h"
#include "tallen/core/procedure_error.h"
#include "tallen/core/recording_viewer.h"
#include "tallen/core/test_support.h"
#include "demo/generator/product_scene.h"
#include "storage/folder_lock.h"
#include "storage/test_support.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace tallen {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using storage::testing::folderContents;
using testing::ScopedWorkingDirectory;
using Contents = std::map<std::string, std::string>;

const cv::Size kPictureSize(320, 240);

// A defect-free product picture at the given rotation and shift, so that the template and each
// sample differ from one another.
cv::Mat goodPicture(double angle, cv::Point2d shift, unsigned seed) {
  return demo::drawProductPicture(kPictureSize, {angle, shift, demo::Defect::kNone, seed});
}

// Sets an environment variable for the guard's lifetime.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    // The old value is copied into a string because the setenv that follows may invalidate the
    // pointer that getenv returned.
    if (const char* old = ::getenv(name)) previous_ = old;
    ::setenv(name, value, 1);
  }
  // A variable that was absent before is unset again rather than left holding an empty value.
  ~ScopedVariable() {
    if (previous_) {
      ::setenv(name_, previous_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the guard; every caller here passes a
  // literal or a constexpr array.
  const char* name_;
  std::optional<std::string> previous_;
};

// A working folder with a template and a model of two good samples.
class WorkingFolder : public ::testing::Test {
 protected:
  // The order matters: the template size must exist before the template call cuts the template,
  // and modes 1 and 2 then register the first and second samples.
  void SetUp() override {
    const cv::Size size = demo::templateSizeFor(kPictureSize);
    dir_.writeTemplateSize(size.width, size.height);
    run(goodPicture(0, {0, 0}, 1), kTemplateMode);
    run(goodPicture(12, {8, -5}, 2), 1);
    run(goodPicture(-9, {-6, 4}, 3), 2);
  }

  // Each call gets a fresh RecordingViewer, so no window state carries over from one call to the
  // next.
  ProcedureResult run(const cv::Mat& picture, int mode) {
    RecordingViewer viewer;
    return processImage(picture, mode, viewer, Console{nullptr, nullptr});
  }

  // Clears the folder, subfolders included, and rewrites each file byte for byte, so every kill
  // replay starts from the same two-sample model.
  static void restore(const Contents& contents) {
    for (const auto& entry : fs::directory_iterator(".")) fs::remove_all(entry.path());
    for (const auto& [name, bytes] : contents) storage::testing::writeText(name, bytes);
  }

  // The model record's clock stands still, so that two saves compare byte for byte.
  ScopedVariable fixedClock_{"SOURCE_DATE_EPOCH", "1700000000"};
  ScopedWorkingDirectory dir_;
};

// name labels the test instance; mode is the procedure mode of the call whose save gets killed.
struct CrashCase {
  const char* name;
  int mode;
};

// The crash test is parameterised over the fixture, so every case starts from the two-sample model
// that SetUp builds.
class WorkingFolderCrash : public WorkingFolder, public ::testing::WithParamInterface<CrashCase> {};

// A call killed at any file operation of its save leaves, for the next call, either the whole
// previous set of working files or the whole new one, byte for byte, and no stray file.
TEST_P(WorkingFolderCrash, NextCallFindsTheWholeOldOrNewModel) {
  const cv::Mat picture = goodPicture(4, {3, 7}, 4);
  const cv::Mat inspected = goodPicture(7, {-4, -3}, 5);
  const auto call = [&] { run(picture, GetParam().mode); };
  const Contents before = folderContents(".");
  // The length of this list sets the kill points: one before each recorded operation of the
  // undisturbed call, whose result stays in the folder as `after`.
  const std::vector<std::string> operations = storage::testing::recordOperations(call);
  const Contents after = folderContents(".");
  // A call that changed nothing would let every kill point trivially match `before`.
  ASSERT_NE(after, before);

  bool sawNew = false;
  for (std::size_t k = 0; k < operations.size(); ++k) {
    SCOPED_TRACE("killed before " + operations[k]);
    restore(before);
    ASSERT_TRUE(storage::testing::killedAt(static_cast<int>(k), call));
    // The inspection runs in the killed call's place and must still find a usable model, which
    // means any recovery happens inside it.
    EXPECT_TRUE(run(inspected, kInspectMode).defectRatio.has_value());
    const Contents now = folderContents(".");
    EXPECT_TRUE(now == before || now == after) << ::testing::PrintToString(now).substr(0, 300);
    // The switch to the new files must happen at a single operation. With three kill points, the
    // sequence old, new, new passes, but old, new, old fails.
    EXPECT_FALSE(sawNew && now == before) << "the new model was lost again";
    sawNew = sawNew || now == after;
  }
  // Some kill point must fall after the switch; otherwise a save that never left the new files in
  // place would pass.
  EXPECT_TRUE(sawNew);
}

// Each instance is named by its name field. Mode 3 is the sample after the fixture's two, and
// template mode re-cuts the template over an existing model.
INSTANTIATE_TEST_SUITE_P(WorkingFolder, WorkingFolderCrash,
                         ::testing::ValuesIn(std::vector<CrashCase>{
                             {"template", kTemplateMode}, {"firstSample", 1}, {"nextSample", 3}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WorkingFolder, SecondWriterGivesUpAfterTheTimeoutAndChangesNothing) {
  storage::testing::Gate gate;
  // The child takes the exclusive lock and then waits at the gate; awaitArrival makes sure the
  // lock is held before any call tries for it.
  const int other = storage::testing::startChild([&] {
    const storage::FolderLock lock(".", storage::LockMode::kExclusive);
    gate.arriveAndWait();
    return 0;
  });
  gate.awaitArrival();
  const Contents before = folderContents(".");
  const std::string busy = fs::current_path().string() +
                           ": in use by another program (gave up after waiting 0.2 s); nothing "
                           "was changed";
  // Inspect mode is refused as well, because even a reader's shared lock waits on an exclusive
  // holder.
  for (int mode : {kTemplateMode, 3, kInspectMode}) {
    SCOPED_TRACE(mode);
    // "0.2" is read as 200 ms, which the message reports as 0.2 s.
    const ScopedVariable timeout(kLockTimeoutVariable, "0.2");
    try {
      run(goodPicture(4, {3, 7}, 4), mode);
      ADD_FAILURE() << "no error";
    } catch (const ProcedureError& e) {
      EXPECT_EQ(std::string(e.what()), busy);
    }
  }
  EXPECT_EQ(folderContents("."), before);
  // Opening the gate lets the child release the lock and exit with 0.
  gate.open();
  EXPECT_EQ(storage::testing::waitChild(other), 0);
}

TEST_F(WorkingFolder, ABatchHoldsTheLockAroundItsCalls) {
  // The calls below succeed under the batch's exclusive lock, which shows they take no lock of
  // their own. The zero timeout means the batch fails at once rather than waiting.
  const WorkingFolderLock batch(WorkingFolderLock::Mode::kWrite, 0ms);
  run(goodPicture(4, {3, 7}, 4), 3);
  EXPECT_TRUE(run(goodPicture(7, {-4, -3}, 5), kInspectMode).defectRatio.has_value());
  const int other = storage::testing::startChild([] {
    try {
      // The parent still holds the write lock, so even a read lock with no wait must throw; the
      // child returns 1 if it got in.
      const WorkingFolderLock lock(WorkingFolderLock::Mode::kRead, 0ms);
    } catch (const ProcedureError&) {
      return 0;
    }
    return 1;
  });
  EXPECT_EQ(storage::testing::waitChild(other), 0) << "another program got in during the batch";
}

TEST_F(WorkingFolder, ReadOnlyFolderIsReportedWithTheSystemsReason) {
  fs::permissions(dir_.root(), fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
  const fs::perms readOnly = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                             fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec;
  // The working folder loses its owner write permission, so the lock file cannot be created or
  // opened for writing.
  fs::permissions(".", readOnly);
  const Contents before = folderContents(".");
  const std::string registering = storage::testing::failureWithoutPrivileges([&] {
    run(goodPicture(4, {3, 7}, 4), 3);
  });
  const std::string inspecting = storage::testing::failureWithoutPrivileges([&] {
    run(goodPicture(7, {-4, -3}, 5), kInspectMode);
  });
  // Write permission is given back before the checks, so the scratch folder can still be removed
  // afterwards.
  fs::permissions(".", fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(registering, fs::current_path().string() +
                             "/.kit.lock: cannot be opened to lock the folder (Permission "
                             "denied); nothing was changed");
  // An empty failure text means the inspection ran without error.
  EXPECT_EQ(inspecting, "") << "a model on a read-only folder can still be inspected";
  EXPECT_EQ(folderContents("."), before);
}

struct TimeoutCase {
  const char* value;
  // The expected wait in milliseconds.
  long milliseconds;  // -1: refused
};

class LockTimeoutSetting : public ::testing::TestWithParam<TimeoutCase> {};

// An empty value counts as unset and gives the 30 s default; "2.5" shows that fractions of a
// second are kept.
TEST_P(LockTimeoutSetting, IsReadInSeconds) {
  const ScopedVariable variable(kLockTimeoutVariable, GetParam().value);
  if (GetParam().milliseconds < 0) {
    try {
      workingFolderLockTimeout();
      ADD_FAILURE() << "accepted";
    } catch (const ProcedureError& e) {
      EXPECT_EQ(std::string(e.what()), std::string(kLockTimeoutVariable) + "=" + GetParam().value +
                                           ": not a number of seconds from 0 up");
    }
  } else {
    EXPECT_EQ(workingFolderLockTimeout().count(), GetParam().milliseconds);
  }
}

// Refused values include negatives, words, a unit suffix, nan, and 1e300, whose milliseconds would
// overflow.
INSTANTIATE_TEST_SUITE_P(WorkingFolder, LockTimeoutSetting,
                         ::testing::ValuesIn(std::vector<TimeoutCase>{{"", 30000},
                                                                      {"0", 0},
                                                                      {"2.5", 2500},
                                                                      {"120", 120000},
                                                                      {"-1", -1},
                                                                      {"ten", -1},
                                                                      {"5s", -1},
                                                                      {"nan", -1},
                                                                      {"1e300", -1}}));

}  // namespace
}  // namespace tallen
