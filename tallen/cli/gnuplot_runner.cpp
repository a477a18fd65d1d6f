/*
 * Finds a gnuplot executable on PATH and runs it as a child process on a script inside a given
 * directory. The child's stdin reads /dev/null and its output goes to a log file in that
 * directory. The log is read and deleted after the child exits, and it becomes the error text when
 * gnuplot fails. If the child exits with 127 before writing anything, the error says gnuplot did
 * not start.
 */
#include "tallen/cli/gnuplot_runner.h"

#include "tallen/core/procedure_error.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace tallen {
namespace {

// gnuplot's messages, kept beside the plots while it runs.
constexpr char kLogName[] = ".gnuplot.log";
// The end of a message that would otherwise fill the screen.
constexpr std::size_t kMessageLimit = 2000;

}  // namespace

// Empty PATH entries are skipped. If PATH is unset, /usr/bin then /bin are searched. For
// "/opt/x::/usr/bin", /opt/x/gnuplot is tried first, then /usr/bin/gnuplot.
std::optional<std::string> findGnuplot() {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (folder.empty()) continue;
    const std::string candidate = folder + "/gnuplot";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

void runGnuplot(const std::string& program, const std::string& directory,
                const std::string& scriptName) {
  const std::string logPath = directory + "/" + kLogName;
  // O_TRUNC drops an old log. O_NOFOLLOW refuses a symlink in place of the log. dup2 in the child
  // gives its copies no close-on-exec flag, so gnuplot still writes to them.
  const int log =
      ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (log < 0) {
    throw ProcedureError("cannot write " + logPath + " (" + std::strerror(errno) + ")");
  }
  // Everything the child needs is made before fork: a threaded parent may hold locks in malloc.
  std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(scriptName.c_str()),
                          nullptr};
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(log);
    throw ProcedureError(std::string("cannot start gnuplot (") + std::strerror(errno) + ")");
  }
  if (child == 0) {
    // Any failed step in the child exits with 127 and leaves the log empty, which is reported
    // below as "it did not start".
    const int nothing = ::open("/dev/null", O_RDWR);
    if (nothing < 0 || ::dup2(nothing, STDIN_FILENO) < 0 || ::dup2(log, STDOUT_FILENO) < 0 ||
        ::dup2(log, STDERR_FILENO) < 0 || ::chdir(directory.c_str()) != 0) {
      ::_exit(127);
    }
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(log);
  int status = 0;
  // Retries when a signal interrupts the wait, so status always belongs to the ended child.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The log is read before it is unlinked, and it is removed on success too.
  std::ifstream logFile(logPath);
  std::stringstream messages;
  messages << logFile.rdbuf();
  ::unlink(logPath.c_str());
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
  std::string text = messages.str();
  // Keeps the last 2000 characters: a 2500-character log becomes "..." followed by its final 2000.
  if (text.size() > kMessageLimit) text = "..." + text.substr(text.size() - kMessageLimit);
  throw ProcedureError("gnuplot could not draw the plots of " + directory +
                        (text.empty() ? std::string(" (it did not start)") : ":\n" + text));
}

}  // namespace tallen
