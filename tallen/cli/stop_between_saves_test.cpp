/*
 * Checks StopBetweenSaves and SaveInProgress with gtest death tests, each run once for SIGINT,
 * SIGTERM and SIGHUP. A forked child raises the signal around a save and writes marker files. The
 * parent then reads which markers exist to tell how far the child got before that signal killed
 * it. A last test installs a counting handler and checks that nested guards give it back only when
 * the outer one ends.
 */
#include "tallen/cli/stop_between_saves.h"

#include "tallen/cli/cli_test_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tallen {
namespace {

namespace fs = std::filesystem;
using cli_testing::InspectionArea;

// Only the file's existence is checked; its content does not matter.
void mark(const std::string& path) { std::ofstream(path) << "x"; }

// The death tests fork at the statement (gtest's default style), so that the child marks files
// in the parent's area.
class StopBetweenSavesTest : public ::testing::TestWithParam<int> {
 protected:
  // The parent owns the area, so markers written by a killed child are still there for the
  // parent's checks.
  InspectionArea area_;
};

TEST_P(StopBetweenSavesTest, ASignalDuringASaveEndsTheProcessRightAfterIt) {
  const int signal = GetParam();
  const std::string inSave = area_.path("finished_in_save");
  const std::string afterSave = area_.path("went_on_after_save");
  EXPECT_EXIT(
      {
        const StopBetweenSaves stop;
        {
          const SaveInProgress saving;
          ::raise(signal);
          mark(inSave);
        }
        mark(afterSave);
        ::_exit(0);
      },
      ::testing::KilledBySignal(signal), "");
  // The child wrote this after raising inside the save, so the signal was held while
  // SaveInProgress lived.
  EXPECT_TRUE(fs::exists(inSave));
  // Its absence shows the held signal killed the child as soon as the save's scope closed.
  EXPECT_FALSE(fs::exists(afterSave));
}

TEST_P(StopBetweenSavesTest, ASignalBetweenSavesEndsTheProcessAtOnce) {
  const int signal = GetParam();
  const std::string afterSignal = area_.path("went_on_after_signal");
  EXPECT_EXIT(
      {
        const StopBetweenSaves stop;
        { const SaveInProgress saving; }
        ::raise(signal);
        mark(afterSignal);
        ::_exit(0);
      },
      ::testing::KilledBySignal(signal), "");
  // With no save open, the child dies at the raise itself, before writing the marker.
  EXPECT_FALSE(fs::exists(afterSignal));
}

TEST_P(StopBetweenSavesTest, ASecondSignalDuringASaveEndsTheProcessAtOnce) {
  const int signal = GetParam();
  const std::string afterSecond = area_.path("went_on_after_second");
  EXPECT_EXIT(
      {
        const StopBetweenSaves stop;
        const SaveInProgress saving;
        ::raise(signal);
        ::raise(signal);
        mark(afterSecond);
        ::_exit(0);
      },
      ::testing::KilledBySignal(signal), "");
  // The first raise is held by the live save, but the second one kills the child even though the
  // save never ended.
  EXPECT_FALSE(fs::exists(afterSecond));
}

// Counts calls to the handler installed before the guards, so the test can tell whether it came
// back.
int g_previousHandlerCalls = 0;
extern "C" void countPreviousHandlerCall(int) { ++g_previousHandlerCalls; }

TEST_P(StopBetweenSavesTest, NestsAndRestoresThePreviousHandler) {
  const int signal = GetParam();
  struct sigaction counting = {};
  counting.sa_handler = countPreviousHandlerCall;
  sigemptyset(&counting.sa_mask);
  struct sigaction original = {};
  // ASSERT because every later check assumes the counting handler is in place.
  ASSERT_EQ(::sigaction(signal, &counting, &original), 0);
  g_previousHandlerCalls = 0;
  {
    const StopBetweenSaves outer;
    { const StopBetweenSaves inner; }
    struct sigaction current = {};
    ::sigaction(signal, nullptr, &current);
    // The outer guard still lives, so its handler must still be installed here.
    EXPECT_NE(current.sa_handler, countPreviousHandlerCall) << "the inner one gave the handler back too early";
  }
  ::raise(signal);
  // Once the outer guard is gone, the raise reaches the restored counting handler exactly once and
  // the process survives; the original handler is then put back.
  EXPECT_EQ(g_previousHandlerCalls, 1);
  ::sigaction(signal, &original, nullptr);
}

INSTANTIATE_TEST_SUITE_P(StopBetweenSaves, StopBetweenSavesTest,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP), [](const auto& info) {
                           // Gives the instances readable names in test output.
                           return info.param == SIGINT    ? "INT"
                                  : info.param == SIGTERM ? "TERM"
                                                          : "HUP";
                         });

}  // namespace
}  // namespace tallen
