// The memory of a long `tallen inspect --watch`: the real program watches a folder into which
// thousands of pictures arrive one after another, each removed with its defect map once its line
// came, as a line's sorting script does. Reports the program's anonymous resident memory after a
// warm-up and at the end, and the growth per picture between them, which should be about 0; and
// the pages it faulted in per picture meanwhile, about 0 while each picture reuses the pages of
// the one before.
#include "demo/generator/demo_set.h"
#include "demo/generator/product_scene.h"
#include "testing/scratch_folder.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kWarmUpPictures = 300;
constexpr int kLineTimeoutMs = 60000;
const cv::Size kPictureSize(640, 480);

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Anonymous resident memory of `pid` in KiB (RssAnon of /proc/PID/status): the heap and the
// stacks, without the pages of shared libraries, which come in as their code is first run.
long residentKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("RssAnon:", 0) == 0) {
      return std::stol(line.substr(line.find_first_of("0123456789")));
    }
  }
  return -1;
}

// Minor page faults of `pid` so far (the tenth field of /proc/PID/stat): pages touched for the
// first time since they were mapped or given back.
long minorFaults(pid_t pid) {
  const std::string stat = readWhole("/proc/" + std::to_string(pid) + "/stat");
  // The program's name in parentheses may hold spaces; the fields after it are plain numbers.
  std::istringstream fields(stat.substr(stat.rfind(')') + 1));
  std::string field;
  for (int number = 3; number <= 10; ++number) fields >> field;
  return std::stol(field);
}

void runProgram(const fs::path& directory, const std::string& arguments) {
  const std::string command = "cd '" + directory.string() + "' && '" TALLEN_PROGRAM "' --quiet " +
                              arguments + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// A line's folders with a model of three samples, and one picture to send again and again.
class WatchArea {
 public:
  WatchArea() {
    root_ = folder_.path();
    for (const char* folder : {"work", "pictures", "incoming", "maps"}) {
      fs::create_directories(root_ / folder);
    }
    const cv::Size templateSize = demo::templateSizeFor(kPictureSize);
    std::ofstream(root_ / "param.csv") << "width,height\n"
                                       << templateSize.width << ',' << templateSize.height << '\n';
    const std::vector<demo::NamedShot> goods = demo::goodSamples();
    std::string samples;
    for (int i = 0; i < 3; ++i) samples += " ../pictures/" + writePicture(goods[i]);
    runProgram(root_ / "work", "template ../pictures/" + writePicture(goods[0]));
    runProgram(root_ / "work", "register" + samples);
    picture_ = readWhole((root_ / "pictures" / writePicture(demo::inspectionPictures()[0])).string());
  }

  const fs::path& root() const { return root_; }
  const std::string& picture() const { return picture_; }

 private:
  std::string writePicture(const demo::NamedShot& shot) const {
    const std::string name = shot.name + ".jpg";
    if (!cv::imwrite((root_ / "pictures" / name).string(),
                     demo::drawProductPicture(kPictureSize, shot.shot))) {
      throw std::runtime_error("cannot write " + name);
    }
    return name;
  }

  kit::testing::ScratchFolder folder_;
  fs::path root_;
  std::string picture_;
};

// The watching program with its standard output on a pipe; terminated on destruction.
class WatchingProgram {
 public:
  explicit WatchingProgram(const WatchArea& area) {
    int ends[2];
    if (::pipe(ends) != 0) throw std::runtime_error("pipe failed");
    const std::string work = (area.root() / "work").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(ends[1], STDOUT_FILENO);
      ::close(ends[0]);
      ::close(ends[1]);
      if (::chdir(work.c_str()) != 0) ::_exit(127);
      ::execl(TALLEN_PROGRAM, "tallen", "--quiet", "inspect", "--watch", "../incoming", "--map",
              "../maps", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(ends[1]);
    lines_ = ends[0];
  }
  ~WatchingProgram() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    ::close(lines_);
  }

  pid_t pid() const { return pid_; }

  // Waits for the next result line.
  void awaitLine() {
    for (;;) {
      const size_t newline = pending_.find('\n');
      if (newline != std::string::npos) {
        pending_.erase(0, newline + 1);
        return;
      }
      pollfd ready{lines_, POLLIN, 0};
      char buffer[4096];
      ssize_t n = 0;
      if (::poll(&ready, 1, kLineTimeoutMs) <= 0 || (n = ::read(lines_, buffer, sizeof buffer)) <= 0) {
        throw std::runtime_error("no result line from the watch");
      }
      pending_.append(buffer, static_cast<size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int lines_ = -1;
  std::string pending_;
};

void BM_WatchMemory(benchmark::State& state) {
  const int pictures = static_cast<int>(state.range(0));
  WatchArea area;
  long warm = 0;
  long end = 0;
  long warmFaults = 0;
  long endFaults = 0;
  for (auto _ : state) {
    WatchingProgram program(area);
    for (int i = 1; i <= pictures; ++i) {
      const std::string name = "p" + std::to_string(i);
      const fs::path path = area.root() / "incoming" / (name + ".jpg");
      std::ofstream(path, std::ios::binary) << area.picture();
      program.awaitLine();
      fs::remove(path);
      fs::remove(area.root() / "maps" / (name + "_defects.png"));
      if (i == kWarmUpPictures) {
        warm = residentKib(program.pid());
        warmFaults = minorFaults(program.pid());
      }
    }
    end = residentKib(program.pid());
    endFaults = minorFaults(program.pid());
  }
  state.counters["anon_warm_kib"] = static_cast<double>(warm);
  state.counters["anon_end_kib"] = static_cast<double>(end);
  state.counters["growth_bytes_per_picture"] =
      1024.0 * static_cast<double>(end - warm) / (pictures - kWarmUpPictures);
  state.counters["faults_per_picture"] =
      static_cast<double>(endFaults - warmFaults) / (pictures - kWarmUpPictures);
}

BENCHMARK(BM_WatchMemory)->Arg(3000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
