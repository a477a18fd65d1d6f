/*
 * Tests writeFileAtomically and replaceFiles from the outside. It checks the bytes and permissions
 * of the result, the shape of temporary names, and the refusal to write through symbolic links or
 * over files that are not regular. It also checks that an operation failed through the fault hook
 * is reported with the system's reason. Finally, it checks that stopping a save before any one of
 * its operations leaves the old or the new contents, plus only strays that recoverFolder removes.
 */
#include "storage/atomic_file.h"

#include "storage/fault_injection.h"
#include "storage/file_operations.h"
#include "storage/file_set.h"
#include "storage/storage_error.h"
#include "storage/test_support.h"
#include "testing/scratch_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace storage {
namespace {

namespace fs = std::filesystem;
using kit::testing::ScratchFolder;
using testing::bytesOf;
using testing::fileText;
using testing::folderContents;
using testing::writeText;

TEST(AtomicFile, WritesEveryByteAndLeavesNothingBeside) {
  ScratchFolder folder;
  const std::string path = folder.file("a.jpg");
  // The length 10 is passed so the embedded zero byte and the bytes after it are kept; built from
  // the literal alone, the string would stop at the zero.
  const std::string binary("\xff\xd8\0\n\r\x7f end", 10);
  writeFileAtomically(path, bytesOf(binary));
  EXPECT_EQ(fileText(path), binary);
  // An empty vector must still replace the file, leaving it empty rather than untouched.
  writeFileAtomically(path, {});
  EXPECT_EQ(fileText(path), "");
  // A single entry shows that no temporary or other file was left beside the target.
  EXPECT_EQ(folderContents(folder.path()), (std::map<std::string, std::string>{{"a.jpg", ""}}));
}

TEST(AtomicFile, NewFileGetsTheUsualPermissions) {
  ScratchFolder folder;
  // Fixing the umask at 022 makes the expected mode 0644 independent of the environment; the
  // previous mask is restored before the check.
  const mode_t previous = ::umask(022);
  writeFileAtomically(folder.file("a.jpg"), bytesOf("x"));
  ::umask(previous);
  EXPECT_EQ(fs::status(folder.file("a.jpg")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
}

TEST(AtomicFile, TemporaryNamesAreRecognisable) {
  // As these cases pin down, a temporary name is a dot, the target's name, a dot, exactly six
  // letters or digits, then ".tmp". No leading dot, a hyphen, five characters or an empty target
  // name each fail.
  EXPECT_TRUE(detail::isTemporaryNameOf(".good_1.jpg.aZ09xY.tmp", "good_1.jpg"));
  EXPECT_TRUE(detail::isTemporaryNameOf(".kit.journal.aZ09xY.tmp", ".kit.journal"));
  EXPECT_FALSE(detail::isTemporaryNameOf(".good_1.jpg.aZ09xY.tmp", "good_2.jpg"));
  EXPECT_FALSE(detail::isTemporaryName("good_1.jpg.tmp"));
  EXPECT_FALSE(detail::isTemporaryName(".good_1.jpg.a-09xY.tmp"));
  EXPECT_FALSE(detail::isTemporaryName(".good_1.jpg.aZ09x.tmp"));
  EXPECT_FALSE(detail::isTemporaryName(".aZ09xY.tmp"));
}

// Whatever an attacker plants where an older writer put its temporary or backup, or at a
// target itself, nothing is written through it; a link at a target is refused.
struct PlantedLink {
  // link is the name at which the symbolic link to the victim file is put.
  const char* target;  // of the single write; the set replaces a.jpg and b.jpg
  const char* link;
};

class PlantedLinkTest : public ::testing::TestWithParam<PlantedLink> {};

TEST_P(PlantedLinkTest, NothingIsWrittenThroughIt) {
  const PlantedLink& c = GetParam();
  ScratchFolder folder;
  ScratchFolder elsewhere;
  const std::string victim = elsewhere.file("victim");
  writeText(victim, "precious");
  writeText(folder.file("a.jpg"), "old a");
  writeText(folder.file("b.jpg"), "old b");
  // Clears a.jpg or b.jpg when the link goes at one of them, since create_symlink fails over an
  // existing file.
  fs::remove(folder.file(c.link));
  fs::create_symlink(victim, folder.file(c.link));
  const std::string link = c.link;

  struct Save {
    std::function<void()> run;
    bool linkIsTarget;
  };
  // Each save runs in turn. linkIsTarget marks whether the link sits at a file that save replaces,
  // where a refusal is expected instead of success.
  const Save saves[] = {
      {[&] { writeFileAtomically(folder.file(c.target), bytesOf("new")); }, link == c.target},
      {[&] {
         replaceFiles(
             {{folder.file("a.jpg"), bytesOf("new a")}, {folder.file("b.jpg"), bytesOf("new b")}});
       },
       link == "a.jpg" || link == "b.jpg"},
  };
  for (const Save& save : saves) {
    const auto before = folderContents(folder.path());
    if (save.linkIsTarget) {
      try {
        save.run();
        ADD_FAILURE() << "a link at the target was replaced";
      } catch (const StorageError& e) {
        // A refusal leaves the folder as it was, so in a set neither file is replaced.
        EXPECT_NE(std::string(e.what()).find("not a regular file"), std::string::npos) << e.what();
      }
      EXPECT_EQ(folderContents(folder.path()), before);
    } else {
      save.run();
    }
  }
  // Whether the link was refused as a target or only sat beside the saved files, the file it
  // points to keeps its contents.
  EXPECT_EQ(fileText(victim), "precious");
  EXPECT_TRUE(fs::is_symlink(folder.file(c.link)));
  // With the link at b.jpg the set is refused, so b.jpg is checked only in the other cases, where
  // replaceFiles must have written it. In {"a.jpg", "b.jpg"} the single write to a.jpg succeeds
  // and the set fails.
  if (link != "b.jpg") EXPECT_EQ(fileText(folder.file("b.jpg")), "new b");
}

// The link goes at names such as ".part", ".tmp" and ".bak" files beside a target, at map.png (a
// target of the single write only), and at b.jpg (a target of the set only).
const PlantedLink kPlantedLinks[] = {
    {"good_1.jpg", "good_1.jpg.part"},
    {"a.jpg", "a.jpg.tmp"},
    {"a.jpg", "a.jpg.bak"},
    {"b.jpg", "b.jpg.tmp"},
    {"b.jpg", "b.jpg.bak"},
    {"a.jpg", "a.jpg.tmp12345"},
    {"map.png", "map.png"},
    {"a.jpg", "b.jpg"},
};

// Gtest accepts only letters, digits and underscores in parameterised test names, so every other
// character becomes '_': "a.jpg.tmp" gives "a_jpg_tmp".
std::string caseName(const char* text) {
  std::string name;
  for (const char* c = text; *c; ++c)
    name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(AtomicFile, PlantedLinkTest, ::testing::ValuesIn(kPlantedLinks),
                         [](const auto& info) {
                           return caseName(info.param.target) + "_" + caseName(info.param.link);
                         });

TEST(AtomicFile, RefusesToReplaceWhatIsNotARegularFile) {
  ScratchFolder folder;
  fs::create_directory(folder.file("dir.jpg"));
  ASSERT_EQ(::mkfifo(folder.file("fifo.jpg").c_str(), 0600), 0);
  const auto before = folderContents(folder.path());
  for (const char* name : {"dir.jpg", "fifo.jpg"}) {
    const std::string path = folder.file(name);
    try {
      writeFileAtomically(path, bytesOf("new"));
      ADD_FAILURE() << name;
    } catch (const StorageError& e) {
      // The message must be exactly the path, then "cannot be replaced", then the reason in
      // parentheses.
      EXPECT_EQ(std::string(e.what()), path + ": cannot be replaced (not a regular file)");
    }
  }
  // Both refusals must leave the directory and the FIFO in place, with nothing added.
  EXPECT_EQ(folderContents(folder.path()), before);
}

// The system's reason reaches the message, naming the file being saved.
struct InjectedFailure {
  FileOperation operation;
  int error;
  const char* message;
};

class InjectedFailureTest : public ::testing::TestWithParam<InjectedFailure> {};

TEST_P(InjectedFailureTest, IsReportedWithTheSystemsReasonAndChangesNothing) {
  const InjectedFailure& c = GetParam();
  ScratchFolder folder;
  const std::string path = folder.file("gdaccnumI.jpg");
  writeText(path, "old");
  // Fails only the chosen operation, with the chosen errno; every other operation gets 0.
  setFaultHook([&](FileOperation operation, const std::string&) {
    return operation == c.operation ? c.error : 0;
  });
  std::string message;
  try {
    writeFileAtomically(path, bytesOf("new"));
  } catch (const StorageError& e) {
    message = e.what();
  }
  // Cleared before the checks, so reading the folder afterwards is not failed by the hook.
  setFaultHook(nullptr);
  EXPECT_EQ(message, path + ": " + c.message);
  // For a failed folder sync the folder is not compared, because the file need not be as it was
  // there.
  if (c.operation != FileOperation::kSyncFolder) {
    EXPECT_EQ(folderContents(folder.path()),
              (std::map<std::string, std::string>{{"gdaccnumI.jpg", "old"}}));
  }
}

// Create, write and file-sync failures read "cannot be written", and a rename failure reads
// "cannot be replaced". The reason is the system's text for the errno; for example, ENOSPC gives
// "No space left on device".
const InjectedFailure kInjectedFailures[] = {
    {FileOperation::kCreate, ENOSPC, "cannot be written (No space left on device)"},
    {FileOperation::kCreate, EACCES, "cannot be written (Permission denied)"},
    {FileOperation::kWrite, ENOSPC, "cannot be written (No space left on device)"},
    {FileOperation::kWrite, EDQUOT, "cannot be written (Disk quota exceeded)"},
    {FileOperation::kSyncFile, EIO, "cannot be written (Input/output error)"},
    {FileOperation::kRename, EROFS, "cannot be replaced (Read-only file system)"},
};

INSTANTIATE_TEST_SUITE_P(AtomicFile, InjectedFailureTest, ::testing::ValuesIn(kInjectedFailures),
                         [](const auto& info) {
                           // The errno appears as its number, so two errors of one operation still
                           // get distinct test names.
                           return caseName(operationName(info.param.operation)) + "_" +
                                  std::to_string(info.param.error);
                         });

TEST(AtomicFile, ReadOnlyFolderGivesPermissionDenied) {
  ScratchFolder folder;
  const std::string path = folder.file("good_1.jpg");
  // Sets 0755 first so that removing owner_write below leaves a known 0555.
  fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
  fs::permissions(folder.path(), fs::perms::owner_write, fs::perm_options::remove);
  const std::string message =
      testing::failureWithoutPrivileges([&] { writeFileAtomically(path, bytesOf("new")); });
  // Matches the injected create failure with EACCES: a folder without write permission cannot take
  // the temporary.
  EXPECT_EQ(message, path + ": cannot be written (Permission denied)");
}

TEST(AtomicFile, KilledAtAnyOperationLeavesTheOldOrTheNewFileAndARecognisableStray) {
  ScratchFolder folder;
  const std::string path = folder.file("good_1.jpg");
  const auto save = [&] { writeFileAtomically(path, bytesOf("new contents")); };
  writeText(path, "old contents");
  // Each recorded operation is a point before which the save can be stopped in the loop below.
  const std::vector<std::string> operations = testing::recordOperations(save);
  ASSERT_GE(operations.size(), 5u);

  bool sawNew = false;
  for (std::size_t k = 0; k < operations.size(); ++k) {
    SCOPED_TRACE("killed before " + operations[k]);
    writeText(path, "old contents");
    // The file is reset to the old contents first, so every run starts alike before the save is
    // stopped at operation k.
    ASSERT_TRUE(testing::killedAt(static_cast<int>(k), save));
    const std::string now = fileText(path);
    EXPECT_TRUE(now == "old contents" || now == "new contents") << now;
    // Once one stopping point has left the new contents, every later one must too: the switch from
    // old to new happens once and never reverses.
    EXPECT_FALSE(sawNew && now == "old contents") << "the new file was lost again";
    sawNew = now == "new contents";
    // Besides the target, only temporaries of good_1.jpg may remain, which is how recoverFolder
    // can tell what to remove.
    for (const auto& [name, bytes] : folderContents(folder.path())) {
      EXPECT_TRUE(name == "good_1.jpg" || detail::isTemporaryNameOf(name, "good_1.jpg")) << name;
    }
    // Recovery must remove every stray and keep whichever contents survived.
    recoverFolder(folder.path());
    EXPECT_EQ(folderContents(folder.path()),
              (std::map<std::string, std::string>{{"good_1.jpg", now}}));
  }
  // At least one stopping point must leave the new file; otherwise the loop would only show that
  // the old contents survive.
  EXPECT_TRUE(sawNew);
}

}  // namespace
}  // namespace storage
