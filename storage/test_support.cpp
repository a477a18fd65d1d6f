/*
 * Helpers for the file writers' tests: read folders back, record or crash at the fault hook's file
 * operations, and run code in forked children. startChild forks and waitChild reaps, turning a
 * kill into -1; textFromChild adds a pipe for the body's text and a user switch before the body.
 * Gate's two pipes let a child report arrival and block until released.
 */
#include "storage/test_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace storage::testing {
namespace {

namespace fs = std::filesystem;

// Used as both user and group id when a child running as root gives up its privileges.
constexpr uid_t kNobody = 65534;
// Exit status when the child's body throws; distinct from 0, from -1 for a kill and from 2 for a
// failed user switch.
constexpr int kChildFailed = 111;

}  // namespace

std::map<std::string, std::string> folderContents(const std::string& folder) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename();
    // Tested first because is_regular_file and is_directory follow links, so a link to a file
    // would otherwise show the target's bytes.
    if (entry.is_symlink()) {
      contents[name] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      contents[name] = fileText(entry.path());
    } else if (entry.is_directory()) {
      contents[name] = "<dir>";
    } else {
      contents[name] = "<other>";
    }
  }
  return contents;
}

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<unsigned char> bytesOf(const std::string& text) {
  return std::vector<unsigned char>(text.begin(), text.end());
}

std::vector<std::string> recordOperations(const std::function<void()>& save) {
  std::vector<std::string> operations;
  // The hook returns 0 so every operation goes ahead; it captures the local vector, so it is
  // cleared on both the throwing and the normal path.
  setFaultHook([&](FileOperation operation, const std::string& path) {
    operations.push_back(std::string(operationName(operation)) + " " + path);
    return 0;
  });
  try {
    save();
  } catch (...) {
    setFaultHook(nullptr);
    throw;
  }
  setFaultHook(nullptr);
  return operations;
}

bool killedAt(int operation, const std::function<void()>& save) {
  const int pid = startChild([&] {
    int seen = 0;
    setFaultHook([&](FileOperation, const std::string&) {
      // seen counts calls from 0, so operation 2 kills at the third call, before that operation
      // happens.
      if (seen++ == operation) ::kill(::getpid(), SIGKILL);
      return 0;
    });
    save();
    return 0;
  });
  const int status = waitChild(pid);
  // Any other status, such as kChildFailed, means the save threw in the child instead of finishing
  // or being killed.
  EXPECT_TRUE(status == -1 || status == 0) << "the save failed in the child: " << status;
  return status == -1;
}

int startChild(const std::function<int()>& body) {
  // Flushes stdio first so buffered output is not written once by each process after the fork.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // _exit leaves without running exit handlers or flushing buffers copied from the parent.
    int status = kChildFailed;
    try {
      status = body();
    } catch (...) {
    }
    ::_exit(status);
  }
  return pid;
}

int waitChild(int pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    // A wait is retried when a signal interrupts it; any other failure gives -2.
    if (errno != EINTR) return -2;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// Runs `body` in a child process that first changes its user with `switchUser` (false: the
// change failed) and returns the text the body gave back, or the message of what it threw.
std::string textFromChild(const std::function<bool()>& switchUser,
                          const std::function<std::string()>& body) {
  int channel[2];
  if (::pipe(channel) != 0) throw std::runtime_error("pipe failed");
  // Each side closes the pipe end it does not use, so the parent's read loop ends at EOF once the
  // child exits.
  const int pid = startChild([&] {
    ::close(channel[0]);
    // Returning 2 writes nothing, so the parent gets "" and its EXPECT_EQ on the status fails.
    if (!switchUser()) return 2;
    std::string message;
    try {
      message = body();
    } catch (const std::exception& e) {
      message = e.what();
    }
    const ssize_t ignored = ::write(channel[1], message.data(), message.size());
    (void)ignored;
    return 0;
  });
  ::close(channel[1]);
  std::string message;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(channel[0], buffer, sizeof buffer)) > 0) message.append(buffer, n);
  ::close(channel[0]);
  EXPECT_EQ(waitChild(pid), 0);
  return message;
}

}  // namespace

std::string runAsUser(unsigned uid, const std::function<std::string()>& body) {
  // The group goes first, because after setuid a non-root process can no longer change it.
  return textFromChild([uid] { return ::setgid(uid) == 0 && ::setuid(uid) == 0; }, body);
}

std::string failureWithoutPrivileges(const std::function<void()>& action) {
  return textFromChild(
      [] { return ::geteuid() != 0 || (::setgid(kNobody) == 0 && ::setuid(kNobody) == 0); },
      [&] {
        action();
        return std::string();
      });
}

Gate::Gate() {
  if (::pipe(arrived_) != 0 || ::pipe(release_) != 0) throw std::runtime_error("pipe failed");
}

Gate::~Gate() {
  for (int fd : {arrived_[0], arrived_[1], release_[0], release_[1]}) ::close(fd);
}

void Gate::arriveAndWait() {
  const char token = 1;
  if (::write(arrived_[1], &token, 1) != 1) return;
  // Closing the child's copy of the release write end lets the read below end on the parent's
  // token or, with EOF, once the parent's copy closes.
  char ignored;
  ::close(release_[1]);
  while (::read(release_[0], &ignored, 1) < 0 && errno == EINTR) {
  }
}

void Gate::awaitArrival() {
  char token;
  // Blocks until the child's token arrives, retrying when a signal interrupts the read.
  while (::read(arrived_[0], &token, 1) < 0 && errno == EINTR) {
  }
}

void Gate::open() {
  const char token = 1;
  const ssize_t ignored = ::write(release_[1], &token, 1);
  (void)ignored;
}

}  // namespace storage::testing
