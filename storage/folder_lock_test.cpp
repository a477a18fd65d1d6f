#include "storage/folder_lock.h"

#include "storage/storage_error.h"
#include "storage/test_support.h"
#include "testing/scratch_folder.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

namespace storage {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kit::testing::ScratchFolder;
using testing::Gate;

constexpr std::chrono::milliseconds kShort = 200ms;

// A child process that holds `folder`'s lock in `mode` until the gate opens.
class OtherProgram {
 public:
  OtherProgram(const std::string& folder, LockMode mode) {
    pid_ = testing::startChild([&, folder, mode] {
      const FolderLock lock(folder, mode);
      gate_.arriveAndWait();
      return 0;
    });
    gate_.awaitArrival();
  }
  ~OtherProgram() { release(); }
  void release() {
    if (pid_ < 0) return;
    gate_.open();
    EXPECT_EQ(testing::waitChild(pid_), 0);
    pid_ = -1;
  }

 private:
  Gate gate_;
  int pid_ = -1;
};

std::string lockFailure(const std::string& folder, LockMode mode,
                        std::chrono::milliseconds timeout = kShort) {
  try {
    const FolderLock lock(folder, mode, timeout);
  } catch (const StorageError& e) {
    return e.what();
  }
  return "";
}

TEST(FolderLock, GivesUpAfterTheTimeoutNamingTheFolder) {
  ScratchFolder folder;
  const std::string canonical = fs::canonical(folder.path());
  const std::string busy = canonical + ": in use by another program (gave up after waiting 0.2 s)";
  {
    OtherProgram writer(folder.path(), LockMode::kExclusive);
    EXPECT_EQ(lockFailure(folder.path(), LockMode::kExclusive), busy);
    EXPECT_EQ(lockFailure(folder.path(), LockMode::kShared), busy);
  }
  {
    OtherProgram reader(folder.path(), LockMode::kShared);
    EXPECT_EQ(lockFailure(folder.path(), LockMode::kShared), "");
    EXPECT_EQ(lockFailure(folder.path(), LockMode::kExclusive), busy);
  }
  EXPECT_EQ(lockFailure(folder.path(), LockMode::kExclusive, 0ms), "");
}

TEST(FolderLock, SecondWriterWaitsForTheFirst) {
  ScratchFolder folder;
  OtherProgram writer(folder.path(), LockMode::kExclusive);
  auto second = std::async(std::launch::async, [&] {
    const FolderLock lock(folder.path(), LockMode::kExclusive, 20s);
    return true;
  });
  EXPECT_EQ(second.wait_for(300ms), std::future_status::timeout);
  writer.release();
  EXPECT_TRUE(second.get());
}

TEST(FolderLock, NestedLocksOfOneThreadShareTheHeldOne) {
  ScratchFolder folder;
  {
    const FolderLock outer(folder.path(), LockMode::kExclusive, 0ms);
    const FolderLock again(folder.path() + "/.", LockMode::kExclusive, 0ms);
    const FolderLock weaker(folder.path(), LockMode::kShared, 0ms);
    EXPECT_EQ(weaker.mode(), LockMode::kExclusive);
    EXPECT_TRUE(holdsFolderLock(folder.path(), LockMode::kExclusive));
    // Another thread does not share it.
    auto other = std::async(std::launch::async,
                            [&] { return lockFailure(folder.path(), LockMode::kShared, 50ms); });
    EXPECT_NE(other.get(), "");
  }
  EXPECT_FALSE(holdsFolderLock(folder.path(), LockMode::kShared));
  {
    const FolderLock reading(folder.path(), LockMode::kShared, 0ms);
    const FolderLock again(folder.path(), LockMode::kShared, 0ms);
    EXPECT_NE(lockFailure(folder.path(), LockMode::kExclusive, 0ms).find("for reading"),
              std::string::npos);
    auto other = std::async(std::launch::async,
                            [&] { return lockFailure(folder.path(), LockMode::kShared, 0ms); });
    EXPECT_EQ(other.get(), "");
  }
  // Everything released: another process gets it at once.
  const int pid = testing::startChild(
      [&] { return lockFailure(folder.path(), LockMode::kExclusive, 0ms).empty() ? 0 : 1; });
  EXPECT_EQ(testing::waitChild(pid), 0);
  EXPECT_TRUE(testing::folderContents(folder.path()).empty()) << "the lock file stayed";
}

TEST(FolderLock, ThreadsWaitForEachOther) {
  ScratchFolder folder;
  auto writer = std::make_unique<FolderLock>(folder.path(), LockMode::kExclusive);
  auto reader = std::async(std::launch::async, [&] {
    const FolderLock lock(folder.path(), LockMode::kShared, 20s);
    return true;
  });
  EXPECT_EQ(reader.wait_for(200ms), std::future_status::timeout);
  writer.reset();
  EXPECT_TRUE(reader.get());
}

TEST(FolderLock, PlantedLinkAtTheLockFileIsRefused) {
  ScratchFolder folder;
  ScratchFolder elsewhere;
  testing::writeText(elsewhere.file("victim"), "precious");
  fs::create_symlink(elsewhere.file("victim"), folder.file(kLockFileName));
  const std::string message = lockFailure(folder.path(), LockMode::kExclusive);
  EXPECT_NE(message.find(std::string(kLockFileName) +
                         ": cannot be opened to lock the folder (not a regular file)"),
            std::string::npos)
      << message;
  EXPECT_EQ(testing::fileText(elsewhere.file("victim")), "precious");
}

TEST(FolderLock, ReadOnlyFolder) {
  ScratchFolder folder;
  fs::permissions(folder.path(), fs::perms::owner_read | fs::perms::owner_exec |
                                     fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
  const std::string canonical = fs::canonical(folder.path());
  // Nobody can write there, so readers go without the lock file; a writer is told why not.
  EXPECT_EQ(testing::failureWithoutPrivileges(
                [&] { const FolderLock lock(folder.path(), LockMode::kShared, 0ms); }),
            "");
  EXPECT_EQ(testing::failureWithoutPrivileges(
                [&] { const FolderLock lock(folder.path(), LockMode::kExclusive, 0ms); }),
            canonical + "/" + kLockFileName +
                ": cannot be opened to lock the folder (Permission denied)");
}

// Two operators of one shared folder, each their own user; only root can play both.
constexpr unsigned kFirstOperator = 64101;
constexpr unsigned kSecondOperator = 64102;

struct SharedFolderCase {
  const char* name;
  fs::perms folderMode;
};

void PrintTo(const SharedFolderCase& c, std::ostream* os) { *os << c.name; }

class SharedFolderLock : public ::testing::TestWithParam<SharedFolderCase> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
    fs::permissions(folder_.path(), GetParam().folderMode);
  }
  ScratchFolder folder_;
};

// The lock file the first operator made under umask 022 is not writable by the second, who must
// still lock through it: waiting while the first holds it, taking it afterwards.
TEST_P(SharedFolderLock, SecondOperatorWaitsForTheFirstInsteadOfFailing) {
  const std::string path = folder_.path();
  // A lock file left behind (its holder was killed), as the first operator's umask made it.
  EXPECT_EQ(testing::runAsUser(kFirstOperator,
                               [&] {
                                 ::umask(022);
                                 testing::writeText(folder_.file(kLockFileName), "");
                                 return std::string();
                               }),
            "");
  ASSERT_EQ(fs::status(folder_.file(kLockFileName)).permissions() & fs::perms::others_write,
            fs::perms::none);
  for (const LockMode mode : {LockMode::kExclusive, LockMode::kShared}) {
    EXPECT_EQ(testing::runAsUser(kSecondOperator,
                                 [&] {
                                   const FolderLock lock(path, mode, 0ms);
                                   return std::string();
                                 }),
              "");
  }
  // Held by the first operator: the second one waits for it and reports the wait, not a refusal.
  Gate gate;
  const int holder = testing::startChild([&] {
    if (::setgid(kFirstOperator) != 0 || ::setuid(kFirstOperator) != 0) return 2;
    const FolderLock lock(path, LockMode::kExclusive);
    gate.arriveAndWait();
    return 0;
  });
  gate.awaitArrival();
  const std::string waited = testing::runAsUser(kSecondOperator, [&] {
    const FolderLock lock(path, LockMode::kExclusive, kShort);
    return std::string();
  });
  EXPECT_NE(waited.find("in use by another program"), std::string::npos) << waited;
  gate.open();
  EXPECT_EQ(testing::waitChild(holder), 0);
}

INSTANTIATE_TEST_SUITE_P(
    FolderLock, SharedFolderLock,
    ::testing::Values(SharedFolderCase{"writableByAll", fs::perms::all},
                      SharedFolderCase{"sticky", fs::perms::all | fs::perms::sticky_bit}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder on a file system without free inodes: no lock file can be made, so nobody can save
// there, and a reader goes without it as in a read-only folder.
TEST(FolderLock, ReaderGoesWithoutTheLockFileWhenNoInodeIsFree) {
  ScratchFolder folder;
  if (::mount("tmpfs", folder.path().c_str(), "tmpfs", 0, "size=64k,nr_inodes=2") != 0) {
    GTEST_SKIP() << "cannot mount a small file system here (needs root)";
  }
  // The root folder takes the first inode, this file the last one.
  testing::writeText(folder.file("model.jpg"), "model");
  EXPECT_EQ(lockFailure(folder.path(), LockMode::kShared), "");
  const std::string writer = lockFailure(folder.path(), LockMode::kExclusive);
  EXPECT_NE(writer.find("No space left on device"), std::string::npos) << writer;
  EXPECT_EQ(::umount(folder.path().c_str()), 0);
}

}  // namespace
}  // namespace storage
