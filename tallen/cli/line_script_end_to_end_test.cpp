// Runs the line script of the README exactly as written there, against a folder holding good and
// bad parts, frames without a part, a text file named .jpg and a name that is not UTF-8, then
// stops it with SIGTERM to the script alone.
#include "tallen/cli/cli_test_support.h"
#include "tallen/cli/watch_test_support.h"
#include "demo/generator/demo_set.h"

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace tallen {
namespace {

namespace fs = std::filesystem;
using cli_testing::InspectionArea;
using cli_testing::readFile;
using namespace std::chrono_literals;

constexpr auto kPollInterval = 50ms;

// The block of README.md that holds the line script, so that the test runs what users copy.
std::string readmeLineScript() {
  const std::string readme = readFile(KIT_README).value_or("");
  const std::string opening = "```sh\n#!/usr/bin/env bash\n# sort_parts.sh";
  const size_t start = readme.find(opening);
  if (start == std::string::npos) return "";
  const size_t body = start + std::string("```sh\n").size();
  const size_t end = readme.find("\n```", body);
  return end == std::string::npos ? "" : readme.substr(body, end - body + 1);
}

// True while some process other than this one names `part` on its command line.
bool anyProcessMentions(const std::string& part) {
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (std::stoi(name) == ::getpid()) continue;
    std::string commandLine = readFile(entry.path().string() + "/cmdline").value_or("");
    for (char& c : commandLine) c = c == '\0' ? ' ' : c;
    if (commandLine.find(part) != std::string::npos) return true;
  }
  return false;
}

class LineScript : public ::testing::Test {
 protected:
  void SetUp() override {
    script_ = readmeLineScript();
    ASSERT_NE(script_.find("sort_parts.sh"), std::string::npos) << "no script in " KIT_README;
    if (std::system("command -v jq >/dev/null && command -v base64 >/dev/null") != 0) {
      GTEST_SKIP() << "jq or base64 is not installed (scripts/setup.sh installs jq)";
    }
    for (const demo::NamedShot& shot : demo::goodSamples()) {
      area_.writePicture(shot.name, shot.shot);
    }
    for (const demo::NamedShot& shot : demo::inspectionPictures()) {
      area_.writePicture(shot.name, shot.shot);
    }
    ASSERT_EQ(run("template ../pictures/good_1.jpg"), 0);
    ASSERT_EQ(run("register ../pictures/good_1.jpg ../pictures/good_2.jpg ../pictures/good_3.jpg"),
              0);
    scriptPath_ = area_.writeFile("sort_parts.sh", script_);
  }

  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  int run(const std::string& arguments) const {
    const std::string command =
        "cd '" + area_.work() + "' && '" TALLEN_PROGRAM "' --quiet " + arguments + " >/dev/null";
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }

  // Starts the script on the area with tallen first on PATH; its output in files.
  void start() {
    const std::string path =
        fs::path(TALLEN_PROGRAM).parent_path().string() + ":" + std::getenv("PATH");
    const std::string out = area_.path("script_out.txt");
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0) ::_exit(127);
      ::setenv("PATH", path.c_str(), 1);
      ::execlp("bash", "bash", scriptPath_.c_str(), area_.root().c_str(),
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }

  // Waits until `done` holds or the patience runs out; whether it held.
  template <typename Done>
  static bool await(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + watch_testing::kPatience;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(kPollInterval);
    }
    return true;
  }

  // The script's exit status after SIGTERM, or -1 when it does not end.
  int terminate() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    const bool ended = await([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; });
    if (!ended) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  void drop(const std::string& name, const std::string& bytes) const {
    watch_testing::writeWhole(area_.path("incoming/" + name), bytes);
  }

  std::string picture(const std::string& name) const {
    return readFile(area_.path("pictures/" + name + ".jpg")).value();
  }

  InspectionArea area_;
  std::string script_;
  std::string scriptPath_;
  pid_t pid_ = -1;
};

TEST_F(LineScript, SortsEveryPictureLogsItAndStopsAsAWholeOnSigterm) {
  fs::create_directories(area_.path("incoming"));
  // Each picture and the folder it must end in.
  const std::string notUtf8 = "good_\xff.jpg";
  const std::map<std::string, std::string> expected = {
      {"check_good_1.jpg", "passed"},  {notUtf8, "passed"},
      {"check_scratch.jpg", "failed"}, {"dark.jpg", "refused"},
      {"notes.jpg", "refused"},        {"white.jpg", "not_located"},
  };
  drop("check_good_1.jpg", picture("check_good_1"));
  drop(notUtf8, picture("check_good_2"));
  area_.writeImage("dark.jpg", cv::Mat::zeros(cli_testing::kPictureSize, CV_8UC3));
  area_.writeImage("white.jpg",
                   cv::Mat(cli_testing::kPictureSize, CV_8UC3, cv::Scalar::all(255)));
  start();
  // Arriving while the script runs, and a text file a camera tool might leave.
  drop("check_scratch.jpg", picture("check_scratch"));
  drop("notes.jpg", "shift 2: all good\n");
  drop("dark.jpg", readFile(area_.path("pictures/dark.jpg")).value());
  drop("white.jpg", readFile(area_.path("pictures/white.jpg")).value());

  const bool sorted = await([&] {
    for (const auto& [name, folder] : expected) {
      if (!fs::exists(area_.path(folder + "/" + name))) return false;
    }
    return true;
  });
  EXPECT_TRUE(sorted) << readFile(area_.path("script_out.txt")).value_or("")
                      << readFile(area_.path("sorted.log")).value_or("");
  EXPECT_TRUE(fs::is_empty(area_.path("incoming")));
  const std::string log = readFile(area_.path("sorted.log")).value_or("");
  for (const char* part : {"\"verdict\":\"pass\"", "\"verdict\":\"fail\"",
                           "\"verdict\":\"refused\"", "not a picture", "no object found"}) {
    EXPECT_NE(log.find(part), std::string::npos) << part << " in " << log;
  }

  EXPECT_EQ(terminate(), 0) << readFile(area_.path("script_out.txt")).value_or("");
  // Neither tallen nor a subshell of the loop outlives the script.
  EXPECT_TRUE(await([&] { return !anyProcessMentions(area_.path("incoming")); }));
}

// A model that does not judge (a template cut again) keeps the script from starting.
TEST_F(LineScript, RefusesToStartWithoutAUsableModel) {
  ASSERT_EQ(run("template ../pictures/good_2.jpg"), 0);
  start();
  int status = 0;
  ASSERT_TRUE(await([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }));
  pid_ = -1;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(readFile(area_.path("script_out.txt")).value_or("").find("model not usable"),
            std::string::npos);
}

}  // namespace
}  // namespace tallen
