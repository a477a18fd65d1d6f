#include "testing/scratch_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace kit::testing {
namespace {

namespace fs = std::filesystem;

// Checks that scratch folders are distinct and empty, and that removal reaches locked subfolders
// while leaving a linked outside folder's permissions untouched.
TEST(ScratchFolder, IsFreshAndGoesWithEverythingInItEvenWithoutPermissions) {
  const ScratchFolder outside;
  // The outside folder is made read-only, so a restore that followed the link would show up as
  // changed permissions.
  const fs::perms readOnly = fs::perms::owner_read | fs::perms::owner_exec;
  fs::permissions(outside.path(), readOnly);
  std::string kept;
  {
    const ScratchFolder folder;
    const ScratchFolder other;
    kept = folder.path();
    EXPECT_NE(folder.path(), other.path());
    EXPECT_TRUE(fs::is_directory(folder.path()));
    EXPECT_TRUE(fs::is_empty(folder.path()));
    EXPECT_EQ(folder.file("a/b.txt"), folder.path() + "/a/b.txt");

    fs::create_directories(folder.file("locked/inner"));
    std::ofstream(folder.file("locked/inner/f.txt")) << "x";
    fs::create_directory_symlink(outside.path(), folder.file("link"));
    // The inner folder is locked before its parent, since once locked has no permissions its
    // contents can no longer be reached.
    fs::permissions(folder.file("locked/inner"), fs::perms::none);
    fs::permissions(folder.file("locked"), fs::perms::none);
    fs::permissions(folder.path(), fs::perms::owner_read | fs::perms::owner_exec);
  }
  EXPECT_FALSE(fs::exists(kept));
  // A link is removed, not followed.
  EXPECT_EQ(fs::status(outside.path()).permissions() & fs::perms::all, readOnly);
}

}  // namespace
}  // namespace kit::testing
