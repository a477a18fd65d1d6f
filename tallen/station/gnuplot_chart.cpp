/*
 * Runs gnuplot as a child process with three pipes for its standard input, output and error. One
 * thread feeds the script, another collects the error text, and the calling thread collects the
 * drawing. The Pipe helper owns each pair of descriptors. After the spawn the parent closes the
 * child's ends, so each read stops at end-of-file once gnuplot exits. Both threads are joined
 * before the child is reaped, and the result is the whole standard output, or nullopt with a
 * reason.
 */
#include "tallen/station/gnuplot_chart.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace tallen {
namespace {

// A pair of pipe ends, each closed on destruction unless given away.
struct Pipe {
  int ends[2] = {-1, -1};
  Pipe() {
    // O_CLOEXEC keeps these ends out of the child; only the copies that dup2 makes onto 0, 1 and 2
    // survive its exec. On failure both ends are marked -1, which the check on ends[0] below
    // catches.
    if (::pipe2(ends, O_CLOEXEC) != 0) ends[0] = ends[1] = -1;
  }
  ~Pipe() {
    for (int& end : ends) close(end);
  }
  static void close(int& end) {
    if (end >= 0) ::close(end);
    // Marking the end -1 lets the destructor run after an explicit close without closing the same
    // number twice.
    end = -1;
  }
};

}  // namespace

std::optional<std::string> runGnuplot(const std::string& script, std::string& problem) {
  Pipe input, output, errors;
  if (input.ends[0] < 0 || output.ends[0] < 0 || errors.ends[0] < 0) {
    problem = std::string("cannot make a pipe: ") + std::strerror(errno);
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input.ends[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output.ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errors.ends[1], STDERR_FILENO);
  char program[] = "gnuplot";
  char* arguments[] = {program, nullptr};
  pid_t child = -1;
  // posix_spawnp searches PATH and returns an error number instead of setting errno, hence
  // strerror(spawned) below.
  const int spawned = posix_spawnp(&child, program, &actions, nullptr, arguments, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    problem = std::string("cannot run gnuplot (install gnuplot-nox): ") + std::strerror(spawned);
    return std::nullopt;
  }
  // The parent must drop its copies of the child's ends: while it held a write end of output or
  // errors, the reads below would never see end-of-file.
  Pipe::close(input.ends[0]);
  Pipe::close(output.ends[1]);
  Pipe::close(errors.ends[1]);

  // Written from a thread so that neither side waits on a full pipe.
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < script.size()) {
      const ssize_t n = ::write(input.ends[1], script.data() + done, script.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    Pipe::close(input.ends[1]);
  });
  std::string drawn, messages;
  std::thread errorReader([&] {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(errors.ends[0], buffer, sizeof buffer)) != 0) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      messages.append(buffer, static_cast<std::size_t>(n));
    }
  });
  char buffer[65536];
  ssize_t n;
  while ((n = ::read(output.ends[0], buffer, sizeof buffer)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    drawn.append(buffer, static_cast<std::size_t>(n));
  }
  // Both threads use locals of this frame, so they must finish before the function returns or the
  // pipes are destroyed.
  writer.join();
  errorReader.join();
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // An exit status of zero with nothing on standard output still counts as a failure.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || drawn.empty()) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
      problem = "gnuplot is not installed (install gnuplot-nox)";
    } else {
      // Only the first line of gnuplot's error output goes into the problem.
      problem = "gnuplot failed: " + messages.substr(0, messages.find('\n'));
    }
    return std::nullopt;
  }
  return drawn;
}

}  // namespace tallen
