/*
 * Takes the working folder's lock for a command and turns storage errors into ProcedureError. A
 * write lock is exclusive and recovers any interrupted save straight away. A read lock is shared;
 * when something needs recovering, it is dropped for an exclusive lock that recovers, then taken
 * again as shared. The wait for any lock comes from an environment variable in seconds, or the
 * storage default when that is unset.
 */
#include "tallen/core/working_folder.h"

#include "tallen/core/procedure_error.h"
#include "storage/file_set.h"
#include "storage/storage_error.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

namespace tallen {
namespace {

constexpr char kWorkingFolder[] = ".";
constexpr double kMillisecondsPerSecond = 1000.0;
// Capping the timeout at a year in seconds keeps seconds times 1000 well within range for llround.
constexpr double kMaxTimeoutSeconds = 86400.0 * 365;

using storage::FolderLock;
using storage::LockMode;

void lockFolder(std::optional<FolderLock>& lock, LockMode mode, std::chrono::milliseconds timeout) {
  try {
    // If the constructor throws, emplace leaves lock empty.
    lock.emplace(kWorkingFolder, mode, timeout);
  } catch (const storage::StorageError& e) {
    throw ProcedureError(std::string(e.what()) + "; nothing was changed");
  }
}

// Right after the lock is taken, before any work: nothing saves in between while it is held.
void recover() {
  try {
    storage::recoverFolderHoldingLock(kWorkingFolder);
  } catch (const storage::StorageError& e) {
    throw ProcedureError(e.what());
  }
}

bool needsRecovery() {
  try {
    return storage::folderNeedsRecovery(kWorkingFolder);
  } catch (const storage::StorageError& e) {
    throw ProcedureError(e.what());
  }
}

}  // namespace

std::chrono::milliseconds workingFolderLockTimeout() {
  const char* text = std::getenv(kLockTimeoutVariable);
  // An unset or empty variable means the storage default.
  if (text == nullptr || *text == '\0') return storage::kDefaultLockTimeout;
  char* end = nullptr;
  // errno is cleared so that a range error from strtod is not confused with an earlier one.
  errno = 0;
  const double seconds = std::strtod(text, &end);
  // Rejects trailing text such as "5s", NaN, infinity, negatives and anything over a year; "0" is
  // accepted.
  if (errno != 0 || *end != '\0' || !std::isfinite(seconds) || seconds < 0 ||
      seconds > kMaxTimeoutSeconds) {
    throw ProcedureError(std::string(kLockTimeoutVariable) + "=" + text +
                          ": not a number of seconds from 0 up");
  }
  // For example, "2.5" gives 2500 ms and "0.0004" rounds to 0.
  return std::chrono::milliseconds(std::llround(seconds * kMillisecondsPerSecond));
}

WorkingFolderLock::WorkingFolderLock(Mode mode)
    : WorkingFolderLock(mode, workingFolderLockTimeout()) {}

WorkingFolderLock::WorkingFolderLock(Mode mode, std::chrono::milliseconds timeout) {
  if (mode == Mode::kWrite) {
    lockFolder(lock_, LockMode::kExclusive, timeout);
    // Recovery runs straight after the exclusive lock is taken, so the command starts from a
    // consistent folder.
    recover();
    return;
  }
  lockFolder(lock_, LockMode::kShared, timeout);
  // While it is held for reading nobody saves, so what there is to recover was left by a crash.
  if (lock_->mode() == LockMode::kShared && needsRecovery()) {
    // Released first, because an exclusive lock cannot be granted while this shared one is held.
    lock_.reset();
    {
      std::optional<FolderLock> writing;
      // The inner scope frees the exclusive lock before the shared one is taken again. Each of the
      // three lock steps waits up to the full timeout.
      lockFolder(writing, LockMode::kExclusive, timeout);
      recover();
    }
    lockFolder(lock_, LockMode::kShared, timeout);
  }
}

bool holdsWorkingFolderLock(WorkingFolderLock::Mode mode) {
  // A read lock maps to shared and a write lock to exclusive.
  return storage::holdsFolderLock(kWorkingFolder, mode == WorkingFolderLock::Mode::kWrite
                                                      ? LockMode::kExclusive
                                                      : LockMode::kShared);
}

}  // namespace tallen
