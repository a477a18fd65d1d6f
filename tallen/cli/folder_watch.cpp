#include "tallen/cli/folder_watch.h"

#include "tallen/core/procedure_error.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace tallen {
namespace {

namespace fs = std::filesystem;

// Extensions OpenCV's imread knows, lower case.
const std::set<std::string> kPictureExtensions = {
    "bmp", "dib", "jpeg", "jpg", "jpe", "jp2",  "png", "webp", "pbm", "pgm", "ppm",
    "pxm", "pnm", "pfm",  "sr",  "ras", "tiff", "tif", "exr",  "hdr", "pic"};

// Suffixes that writers give a file until it is complete.
const char* const kTemporarySuffixes[] = {".tmp", ".part"};

// Deletions and moves away let the watch forget a name, so that a long watch stays flat.
constexpr uint32_t kWatchedEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM |
                                    IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
constexpr uint32_t kNameGoneEvents = IN_DELETE | IN_MOVED_FROM;
constexpr uint32_t kFolderGoneEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;
constexpr size_t kEventBufferSize = 64 * 1024;

// A writer's close event comes before the kernel drops the file's write count, so the look that
// follows the event can still find it open for writing: it is looked at again soon, then less
// often while a slow writer really keeps it open.
constexpr std::chrono::milliseconds kFirstRecheck(10);
constexpr std::chrono::milliseconds kLongestRecheck(1000);
// File times come from a clock that advances in ticks of a few milliseconds; a file changed in
// the current tick is looked at again after the tick.
constexpr std::chrono::milliseconds kFreshRecheck(2);
// A file found fresh is waited for in its turn this many times, so that pictures keep their
// order (the ones already there in name order); one changed again and again is deferred.
constexpr int kFreshWaits = 50;
// A change time further ahead of the clock than this means the clock was set back: waiting for
// it would stall the picture.
constexpr std::chrono::seconds kLongestClockLead(1);

const int kStopSignals[] = {SIGINT, SIGTERM};

// The write end of the running watch's stop pipe, for the signal handler; -1 without a watch.
std::atomic<int> g_stopPipe{-1};
struct sigaction g_previousActions[std::size(kStopSignals)];

extern "C" void onStopSignal(int) {
  const int savedErrno = errno;
  const int fd = g_stopPipe.load();
  if (fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
  }
  errno = savedErrno;
}

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::chrono::nanoseconds sinceEpoch(const timespec& time) {
  return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

// Whether a later change of the file could give it the change time `changed` again: the file
// system's clock has not left that tick yet.
bool changedInCurrentTick(const timespec& changed) {
  timespec now = {};
  if (::clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) return false;
  const std::chrono::nanoseconds lead = sinceEpoch(changed) - sinceEpoch(now);
  return lead >= std::chrono::nanoseconds(0) && lead < kLongestClockLead;
}

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string watchErrorText(int error) {
  switch (error) {
    case ENOENT:
      return "no such folder";
    case ENOTDIR:
      return "not a folder";
    case ENOSPC:
      return "the system's limit of watched folders is reached (fs.inotify.max_user_watches)";
    case EMFILE:
      return "too many open files or folder watches (ulimit -n, fs.inotify.max_user_instances)";
    default:
      return std::strerror(error);
  }
}

// Asks the kernel whether any process holds the open file for writing: a read lease is granted
// only when none does. Lease breaks would be signalled with SIGIO, whose default ends the process,
// so they go to SIGURG, which is ignored by default.
bool openForWriting(int fd) {
  if (::fcntl(fd, F_SETSIG, SIGURG) != 0) return false;
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    return false;
  }
  // Other failures (leases disabled, a file system without them) leave only the event to go by.
  return errno == EAGAIN;
}

}  // namespace

bool isWatchedPictureName(const std::string& name) {
  const std::string lower = lowerCase(name);
  if (lower.empty() || lower.front() == '.') return false;
  for (const char* suffix : kTemporarySuffixes) {
    if (endsWith(lower, suffix)) return false;
  }
  const size_t dot = lower.rfind('.');
  if (dot == std::string::npos) return false;
  return kPictureExtensions.count(lower.substr(dot + 1)) > 0;
}

FolderWatch::FolderWatch(const std::string& directory, bool newOnly) : directory_(directory) {
  const std::string prefix = "cannot watch the folder " + directory + ": ";
  if (g_stopPipe.load() >= 0) throw std::logic_error("only one folder watch at a time");
  try {
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ < 0) throw ProcedureError(prefix + watchErrorText(errno));
    // The watch comes before the listing, so that nothing arriving in between is missed.
    watch_ = ::inotify_add_watch(inotify_, directory.c_str(), kWatchedEvents);
    if (watch_ < 0) throw ProcedureError(prefix + watchErrorText(errno));

    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_NONBLOCK | O_CLOEXEC) != 0) {
      throw ProcedureError(prefix + std::strerror(errno));
    }
    stopRead_ = pipeEnds[0];
    stopWrite_ = pipeEnds[1];
    // A self-pipe rather than blocked signals: threads the image library started earlier would
    // still take the signals with their default action.
    g_stopPipe.store(stopWrite_);
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kStopSignals); ++i) {
      ::sigaction(kStopSignals[i], &action, &g_previousActions[i]);
    }
    handlersInstalled_ = true;

    // Without newOnly the pictures at start are queued; with it they are only remembered, so that
    // a relisting after lost events does not take them.
    listFolder(!newOnly);
  } catch (...) {
    release();
    throw;
  }
}

FolderWatch::~FolderWatch() { release(); }

void FolderWatch::release() {
  if (handlersInstalled_) {
    for (size_t i = 0; i < std::size(kStopSignals); ++i) {
      ::sigaction(kStopSignals[i], &g_previousActions[i], nullptr);
    }
    handlersInstalled_ = false;
  }
  if (stopWrite_ >= 0) {
    g_stopPipe.store(-1);
    ::close(stopWrite_);
    stopWrite_ = -1;
  }
  if (stopRead_ >= 0) ::close(stopRead_);
  if (inotify_ >= 0) ::close(inotify_);
  stopRead_ = inotify_ = watch_ = -1;
}

std::optional<std::string> FolderWatch::next() {
  for (;;) {
    if (stopRequested()) return std::nullopt;
    readEvents();
    queueDueRechecks();
    while (!pending_.empty()) {
      const std::string name = pending_.front();
      pending_.pop_front();
      const std::string path = (fs::path(directory_) / name).string();
      FileState state = lookAt(path);
      for (int wait = 0; state.kind == FileState::kFresh && wait < kFreshWaits; ++wait) {
        std::this_thread::sleep_for(kFreshRecheck);
        state = lookAt(path);
      }
      if (state.kind == FileState::kWriting || state.kind == FileState::kFresh) {
        deferName(name, state.kind);
        continue;
      }
      rechecks_.erase(name);
      // Gone or not a file: nothing to take.
      if (state.kind == FileState::kGone) continue;
      const auto taken = taken_.find(name);
      if (taken != taken_.end() && sameVersion(taken->second, state.version)) continue;
      taken_[name] = state.version;
      return path;
    }
    waitForEvents();
  }
}

void FolderWatch::deferName(const std::string& name, FileState::Kind why) {
  const auto now = std::chrono::steady_clock::now();
  if (why == FileState::kFresh) {
    rechecks_[name] = {now + kFreshRecheck, kFirstRecheck};
    return;
  }
  const auto [recheck, added] = rechecks_.try_emplace(name, Recheck{now, kFirstRecheck});
  recheck->second.due = now + recheck->second.delay;
  if (!added) recheck->second.delay = std::min(recheck->second.delay * 2, kLongestRecheck);
}

void FolderWatch::queueDueRechecks() {
  const auto now = std::chrono::steady_clock::now();
  for (const auto& [name, recheck] : rechecks_) {
    if (recheck.due <= now) pending_.push_back(name);
  }
}

void FolderWatch::forgetName(const std::string& name) {
  taken_.erase(name);
  rechecks_.erase(name);
}

int FolderWatch::waitTimeout() const {
  if (rechecks_.empty()) return -1;
  auto earliest = rechecks_.begin()->second.due;
  for (const auto& [name, recheck] : rechecks_) earliest = std::min(earliest, recheck.due);
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
      earliest - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(wait.count(), 0,
                                                                     kLongestRecheck.count()));
}

void FolderWatch::listFolder(bool queue) {
  std::error_code error;
  std::vector<std::string> names;
  for (fs::directory_iterator it(directory_, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (isWatchedPictureName(name)) names.push_back(name);
  }
  if (error) {
    throw ProcedureError("cannot list the folder " + directory_ + ": " + error.message());
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (queue) {
      pending_.push_back(name);
    } else {
      // One still being written is left to its closing.
      const FileState state = lookAt((fs::path(directory_) / name).string());
      if (state.kind == FileState::kReady || state.kind == FileState::kFresh) {
        taken_[name] = state.version;
      }
    }
  }
}

void FolderWatch::readEvents() {
  // new[] aligns for any type, inotify_event included.
  if (events_.empty()) events_.resize(kEventBufferSize);
  char* const buffer = events_.data();
  for (;;) {
    const ssize_t length = ::read(inotify_, buffer, events_.size());
    if (length < 0 && errno == EINTR) continue;
    if (length < 0 && errno == EAGAIN) return;
    if (length <= 0) {
      throw ProcedureError("cannot watch the folder " + directory_ + ": " +
                            (length < 0 ? std::strerror(errno) : "the watch ended"));
    }
    for (ssize_t offset = 0; offset < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        // Events were lost: whatever is in the folder now is a candidate; what was taken and has
        // not changed is skipped when its turn comes.
        listFolder(true);
      } else if (event->mask & kFolderGoneEvents) {
        throw ProcedureError("the watched folder " + directory_ + " was removed or moved away");
      } else if (event->len > 0 && !(event->mask & IN_ISDIR) && isWatchedPictureName(event->name)) {
        if (event->mask & kNameGoneEvents) {
          forgetName(event->name);
        } else {
          pending_.push_back(event->name);
        }
      }
    }
  }
}

void FolderWatch::waitForEvents() {
  pollfd fds[] = {{inotify_, POLLIN, 0}, {stopRead_, POLLIN, 0}};
  // A signal interrupts the wait; the loop in next() then finds the stop.
  if (::poll(fds, std::size(fds), waitTimeout()) < 0 && errno != EINTR) {
    throw ProcedureError("cannot watch the folder " + directory_ + ": " + std::strerror(errno));
  }
}

bool FolderWatch::stopRequested() {
  char bytes[16];
  while (!stopped_ && ::read(stopRead_, bytes, sizeof(bytes)) > 0) stopped_ = true;
  return stopped_;
}

FolderWatch::FileState FolderWatch::lookAt(const std::string& path) {
  struct stat status = {};
  FileState state;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return state;
    // Unreadable: let the inspection say so rather than drop the picture silently.
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return state;
    state.kind = FileState::kReady;
  } else {
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    const bool writing = regular && openForWriting(fd);
    ::close(fd);
    if (!regular) return state;
    state.kind = writing ? FileState::kWriting : FileState::kReady;
  }
  state.version =
      FileVersion{status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
  // Taken in the tick of its last change, a file written again within that tick would look
  // unchanged and never be taken again.
  if (state.kind == FileState::kReady && changedInCurrentTick(status.st_ctim)) {
    state.kind = FileState::kFresh;
  }
  return state;
}

bool FolderWatch::sameVersion(const FileVersion& a, const FileVersion& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec &&
         a.changed.tv_sec == b.changed.tv_sec && a.changed.tv_nsec == b.changed.tv_nsec;
}

}  // namespace tallen
