// Interrupts the program's inspect batches at many moments, as an operator's Ctrl-C, a service
// manager's SIGTERM or a closed terminal's SIGHUP would.
#include "tallen/cli/cli_test_support.h"
#include "demo/generator/demo_set.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tallen {
namespace {

namespace fs = std::filesystem;
using cli_testing::InspectionArea;
using cli_testing::readFile;
using namespace std::chrono_literals;

constexpr int kPictures = 24;
constexpr int kInterruptions = 12;
// Spread over the batch, whose every picture writes a map and an overlay.
// The signals land from this share of an uninterrupted batch's time to below its end, so that
// they fall inside the batch however fast the machine is.
constexpr double kFirstShare = 0.1;
constexpr double kLastShare = 0.8;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Runs the program in `directory` with `arguments`, standard output into `out`, and sends
// `signal` after `delay`; the raw wait status.
int runInterrupted(const std::string& directory, const std::vector<std::string>& arguments,
                   const std::string& out, int signal, std::chrono::milliseconds delay) {
  std::vector<std::string> argv = {"tallen"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> pointers;
  for (std::string& argument : argv) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = ::open("/dev/null", O_WRONLY);
    if (fd < 0 || null < 0 || ::dup2(fd, 1) < 0 || ::dup2(null, 2) < 0 ||
        ::chdir(directory.c_str()) != 0) {
      ::_exit(127);
    }
    ::execv(TALLEN_PROGRAM, pointers.data());
    ::_exit(127);
  }
  std::this_thread::sleep_for(delay);
  ::kill(pid, signal);
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  return raw;
}

std::set<std::string> namesIn(const std::string& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    names.insert(it->path().filename().string());
  }
  return names;
}

TEST(InterruptedBatch, LeavesNoTemporaryFileAndEveryPrintedLineHasItsFiles) {
  InspectionArea area;
  const std::vector<demo::NamedShot> goods = demo::goodSamples();
  for (size_t i = 0; i < 3; ++i) area.writePicture(goods[i].name, goods[i].shot);
  const std::vector<demo::NamedShot> shots = demo::inspectionPictures();
  std::vector<std::string> arguments = {"--quiet", "inspect", "--jobs",  "2",
                                        "--map",   "../maps", "--overlay", "../overlays"};
  for (int i = 0; i < kPictures; ++i) {
    const std::string name = "p" + std::to_string(i);
    area.writePicture(name, shots[i % shots.size()].shot);
    arguments.push_back("../pictures/" + name + ".jpg");
  }
  const std::string setup = "cd '" + area.work() + "' && '" TALLEN_PROGRAM
                            "' template ../pictures/good_1.jpg >/dev/null 2>&1 && '" TALLEN_PROGRAM
                            "' register ../pictures/good_*.jpg >/dev/null 2>&1";
  ASSERT_EQ(std::system(setup.c_str()), 0);

  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(runInterrupted(area.work(), arguments, area.path("out.txt"), 0, 0ms), 0);
  const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);

  int interruptedMidway = 0;
  for (int run = 0; run < kInterruptions; ++run) {
    fs::remove_all(area.path("maps"));
    fs::remove_all(area.path("overlays"));
    const int signal = kSignals[run % std::size(kSignals)];
    const double share =
        kFirstShare + (kLastShare - kFirstShare) * run / static_cast<double>(kInterruptions - 1);
    const auto delay = std::chrono::milliseconds(static_cast<long>(share * whole.count()));
    const std::string out = area.path("out.txt");
    const int raw = runInterrupted(area.work(), arguments, out, signal, delay);
    SCOPED_TRACE("run " + std::to_string(run) + ", signal " + std::to_string(signal));
    // Ended by the signal itself, as a script expects, or done before it came.
    ASSERT_TRUE((WIFSIGNALED(raw) && WTERMSIG(raw) == signal) ||
                (WIFEXITED(raw) && WEXITSTATUS(raw) == 0))
        << "wait status " << raw;
    if (WIFSIGNALED(raw)) ++interruptedMidway;

    std::set<std::string> expectedMaps;
    std::set<std::string> expectedOverlays;
    std::istringstream lines(readFile(out).value_or(""));
    for (std::string line; std::getline(lines, line);) {
      const std::string stem = fs::path(line.substr(line.find('\t') + 1)).stem().string();
      expectedMaps.insert(stem + "_defects.png");
      expectedOverlays.insert(stem + "_overlay.png");
    }
    // Every file is a finished one, and the pictures with a line have theirs; a picture whose
    // files were written just before the signal may have no line yet.
    for (const auto& [folder, suffix, expected] :
         {std::tuple{"maps", "_defects.png", &expectedMaps},
          std::tuple{"overlays", "_overlay.png", &expectedOverlays}}) {
      const std::set<std::string> names = namesIn(area.path(folder));
      for (const std::string& name : names) {
        EXPECT_TRUE(name.front() != '.' && name.size() > std::string(suffix).size() &&
                    name.compare(name.size() - std::string(suffix).size(), std::string::npos,
                                 suffix) == 0)
            << folder << "/" << name << " left behind";
      }
      for (const std::string& name : *expected) {
        EXPECT_TRUE(names.count(name) > 0) << folder << "/" << name << " missing";
      }
    }
  }
  // The delays are meant to land inside the batch; most must.
  EXPECT_GT(interruptedMidway, kInterruptions / 2);
}

}  // namespace
}  // namespace tallen
