/*
 * Makes a uniquely named temporary folder with mkdtemp. On destruction it restores the owner's
 * permissions throughout the folder, then removes it, ignoring errors.
 */
#include "testing/scratch_folder.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace kit::testing {
namespace {

namespace fs = std::filesystem;

// Gives the owner back every permission below `folder`, so that it can be removed.
void allowOwner(const fs::path& folder) {
  std::error_code ignored;
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ignored);
  for (fs::directory_iterator entry(folder, ignored), end; !ignored && entry != end;
       entry.increment(ignored)) {
    // Links to folders are not followed, so permissions outside the scratch folder stay as they
    // are.
    if (entry->is_directory(ignored) && !entry->is_symlink(ignored)) allowOwner(entry->path());
  }
}

}  // namespace

ScratchFolder::ScratchFolder() {
  std::string pattern = (fs::temp_directory_path() / "kit-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a scratch folder " + pattern);
  }
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  // Permissions are restored first because remove_all cannot list or delete inside a folder the
  // owner cannot read, write or enter.
  allowOwner(path_);
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace kit::testing
