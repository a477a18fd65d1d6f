#pragma once

namespace tallen {

// While one exists, SIGINT, SIGTERM and SIGHUP still end the process by that signal, but never in
// the middle of a save: a signal that arrives while a SaveInProgress exists, on any thread, takes
// effect when the last one ends, so that no temporary file is left behind and a written file has
// its result line. A second such signal during a save ends the process at once. Handlers that a
// FolderWatch installs over these win while it exists. The previous handlers come back when the
// last one is destroyed; they may nest.
class StopBetweenSaves {
 public:
  StopBetweenSaves();
  ~StopBetweenSaves();
  StopBetweenSaves(const StopBetweenSaves&) = delete;
  StopBetweenSaves& operator=(const StopBetweenSaves&) = delete;
};

// Marks a save in progress for StopBetweenSaves. When a stop signal came before it, it ends the
// process at once, before the save begins.
class SaveInProgress {
 public:
  SaveInProgress();
  ~SaveInProgress();
  SaveInProgress(const SaveInProgress&) = delete;
  SaveInProgress& operator=(const SaveInProgress&) = delete;
};

}  // namespace tallen
