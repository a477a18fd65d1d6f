/*
 * Tests qtPlatformUsable, which reads environment variables through a lookup function and reports
 * whether a Qt platform can start. Parameterised cases give fixed environments and the expected
 * answer. A scratch folder with a listening Unix socket named "wayland-test" serves as the Wayland
 * runtime folder. A last test starts a real Xvfb server where one is installed and checks that its
 * display is accepted. It skips instead of failing when Xvfb is absent or never creates its
 * socket.
 */
#include "display_check.h"

#include "testing/scratch_folder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>
#include <string>

namespace kit {
namespace {

// A folder standing in for XDG_RUNTIME_DIR, holding one listening socket "wayland-test".
class RuntimeDirectory {
 public:
  // path_ is declared after folder_, so it can be taken from the folder. Binding creates the
  // socket file inside the folder, and listen makes it accept connections like a running
  // compositor.
  RuntimeDirectory() : path_(folder_.path()) {
    socket_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s/wayland-test", path_.c_str());
    ::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::listen(socket_, 1);
  }
  // The socket is closed in the destructor body, before folder_ is destroyed, since members are
  // destroyed after that body runs.
  ~RuntimeDirectory() { ::close(socket_); }
  const std::string& path() const { return path_; }

 private:
  kit::testing::ScratchFolder folder_;
  std::string path_;
  int socket_ = -1;
};

struct PlatformCase {
  const char* name;
  std::map<std::string, std::string> environment;  // "RUNTIME" stands for the runtime folder
  bool usable;
};

// Lets GoogleTest print a case by its name in failure messages rather than as raw bytes.
void PrintTo(const PlatformCase& c, std::ostream* os) { *os << c.name; }

class Platforms : public ::testing::TestWithParam<PlatformCase> {};

TEST_P(Platforms, AreUsableOnlyWithTheirDisplayServer) {
  const RuntimeDirectory runtime;
  std::map<std::string, std::string> environment = GetParam().environment;
  for (auto& entry : environment) {
    // Every value equal to "RUNTIME" becomes this run's folder path, which exists only once
    // runtime has been constructed.
    if (entry.second == "RUNTIME") entry.second = runtime.path();
  }
  // Unset variables return nullptr, so an unset DISPLAY stays distinct from an empty one. The
  // pointers stay valid because environment outlives the call.
  const auto lookup = [&](const char* name) -> const char* {
    const auto it = environment.find(name);
    return it == environment.end() ? nullptr : it->second.c_str();
  };
  EXPECT_EQ(qtPlatformUsable(lookup), GetParam().usable);
}

// Display :987 has no server on a test machine; a refused connection is all that is needed.
const PlatformCase kPlatformCases[] = {
    {"NothingSet", {}, false},
    {"DefaultWithEmptyDisplay", {{"DISPLAY", ""}}, false},
    {"DefaultWithoutServer", {{"DISPLAY", ":987"}}, false},
    {"XcbWithoutServer", {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":987"}}, false},
    {"Offscreen", {{"QT_QPA_PLATFORM", "offscreen"}}, true},
    {"OffscreenWithOptions", {{"QT_QPA_PLATFORM", "offscreen:fontengine=freetype"}}, true},
    {"Minimal", {{"QT_QPA_PLATFORM", "minimal"}}, true},
    {"WaylandWithSocket",
     {{"QT_QPA_PLATFORM", "wayland"},
      {"WAYLAND_DISPLAY", "wayland-test"},
      {"XDG_RUNTIME_DIR", "RUNTIME"}},
     true},
    {"WaylandWithoutSocket",
     {{"QT_QPA_PLATFORM", "wayland"},
      {"WAYLAND_DISPLAY", "wayland-none"},
      {"XDG_RUNTIME_DIR", "RUNTIME"}},
     false},
    {"WaylandDefaultSocketMissing",
     {{"QT_QPA_PLATFORM", "wayland"}, {"XDG_RUNTIME_DIR", "RUNTIME"}},
     false},
    {"WaylandWithoutRuntimeFolder",
     {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "wayland-test"}},
     false},
    {"ListFallsBackToOffscreen", {{"QT_QPA_PLATFORM", "xcb;offscreen"}, {"DISPLAY", ""}}, true},
    {"ListOfUnusable",
     {{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", ":987"}, {"XDG_RUNTIME_DIR", "RUNTIME"}},
     false},
};

// Test names come from each case's name field.
INSTANTIATE_TEST_SUITE_P(DisplayCheck, Platforms, ::testing::ValuesIn(kPlatformCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The check must not refuse a real X server: one is started for the test where Xvfb exists, on
// a display number of this process, and is waited for until its socket appears.
TEST(DisplayCheck, RunningXServerIsUsable) {
  // Display numbers run from 100 to 899. The wait lasts at most 200 steps of 50 ms, which is 10
  // seconds.
  constexpr int kFirstDisplay = 100;
  constexpr int kDisplays = 800;
  constexpr int kWaitSteps = 200;
  constexpr useconds_t kWaitStepUs = 50000;
  // command -v exits nonzero when Xvfb is not on the PATH.
  if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "no Xvfb";
  // Using the process id spreads test processes running at once across the display numbers.
  const std::string number = std::to_string(kFirstDisplay + ::getpid() % kDisplays);
  const std::string display = ":" + number;
  const pid_t server = ::fork();
  ASSERT_GE(server, 0);
  // The child replaces itself with Xvfb. If exec fails, _exit(127) ends the child without running
  // the test process's exit handlers.
  if (server == 0) {
    ::execlp("Xvfb", "Xvfb", display.c_str(), "-nolisten", "tcp", "-screen", "0", "64x64x24",
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Xvfb creates its socket at this path, so the socket's appearance shows that the server is up.
  const std::string socket = "/tmp/.X11-unix/X" + number;
  bool started = false;
  for (int i = 0; i < kWaitSteps && !started; ++i) {
    started = ::access(socket.c_str(), F_OK) == 0;
    if (!started) ::usleep(kWaitStepUs);
    // A server that has already exited is reaped here and ends the wait early.
    if (::waitpid(server, nullptr, WNOHANG) == server) break;  // the number was taken
  }
  // Only DISPLAY is set, and only when the socket appeared.
  const bool usable = started && qtPlatformUsable([&](const char* name) -> const char* {
                        return std::strcmp(name, "DISPLAY") == 0 ? display.c_str() : nullptr;
                      });
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  // The server is stopped and reaped before this skip or the expectation, so no Xvfb outlives the
  // test.
  if (!started) GTEST_SKIP() << "Xvfb did not start on " << display;
  EXPECT_TRUE(usable) << display;
}

}  // namespace
}  // namespace kit
