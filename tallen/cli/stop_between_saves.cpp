#include "tallen/cli/stop_between_saves.h"

#include <signal.h>

#include <atomic>
#include <iterator>
#include <mutex>

namespace tallen {
namespace {

const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Shared with the signal handler, so process-wide by nature.
std::atomic<int> g_savesInProgress{0};
std::atomic<int> g_pendingSignal{0};
std::mutex g_installMutex;
int g_installCount = 0;
struct sigaction g_previousActions[std::size(kStopSignals)];

// Ends the process by `signal` with its default action, as if no handler had been there.
void endBySignal(int signal) {
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  // In the handler the signal stays blocked until it returns, and is delivered then.
  ::raise(signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
}

extern "C" void onStopSignalBetweenSaves(int signal) {
  // A second signal while a save hangs (a stalled network folder) is the user insisting.
  const int earlier = g_pendingSignal.exchange(signal);
  if (earlier != 0 || g_savesInProgress.load() == 0) endBySignal(signal);
}

}  // namespace

StopBetweenSaves::StopBetweenSaves() {
  const std::lock_guard<std::mutex> lock(g_installMutex);
  if (g_installCount++ > 0) return;
  g_pendingSignal = 0;
  struct sigaction action = {};
  action.sa_handler = onStopSignalBetweenSaves;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < std::size(kStopSignals); ++i) {
    ::sigaction(kStopSignals[i], &action, &g_previousActions[i]);
  }
}

StopBetweenSaves::~StopBetweenSaves() {
  const std::lock_guard<std::mutex> lock(g_installMutex);
  if (--g_installCount > 0) return;
  for (size_t i = 0; i < std::size(kStopSignals); ++i) {
    ::sigaction(kStopSignals[i], &g_previousActions[i], nullptr);
  }
}

SaveInProgress::SaveInProgress() {
  // Counted before the look, so that a signal in between sees the save (the order of the two
  // atomics is total: one side always sees the other).
  ++g_savesInProgress;
  if (const int signal = g_pendingSignal.load()) endBySignal(signal);
}

SaveInProgress::~SaveInProgress() {
  if (--g_savesInProgress == 0) {
    if (const int signal = g_pendingSignal.load()) endBySignal(signal);
  }
}

}  // namespace tallen
