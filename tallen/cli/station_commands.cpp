/*
 * Runs the station commands history, report and serve against files in the current folder. history
 * and report open the result history only when it already exists, so neither of them creates it.
 * history either lists filtered rows or prunes old ones, and report prints a shift summary and can
 * also write a page with a heat map. serve binds a live server and runs it until SIGINT or
 * SIGTERM; the signal handler writes a byte to a pipe, and a waiter thread reads that byte and
 * calls stop.
 */
#include "tallen/cli/station_commands.h"

#include "tallen/cli/command_line.h"
#include "tallen/cli/picture_input.h"
#include "tallen/core/procedure.h"
#include "tallen/station/live_server.h"
#include "tallen/station/region_heat_map.h"
#include "tallen/station/report_page.h"
#include "tallen/station/result_history.h"
#include "tallen/station/shift_summary.h"
#include "tallen/text/text_escape.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <thread>

namespace tallen {
namespace {

using Command = CommandLineOptions::Command;

void note(std::FILE* err, const std::string& line) {
  std::fprintf(err, "tallen: %s\n", escapeControlCharacters(line).c_str());
}

// The history of this folder, or null (with a note) when nothing was recorded here yet.
std::unique_ptr<ResultHistory> existingHistory(std::FILE* err) {
  std::error_code error;
  // symlink_status does not follow links, so a dangling link with this name still counts as
  // existing. When the status cannot be read, exists gives false and the command behaves as if
  // there were no history.
  if (!std::filesystem::exists(std::filesystem::symlink_status(kResultHistoryFile, error))) {
    note(err, std::string("no results recorded here yet (no ") + kResultHistoryFile + ")");
    return nullptr;
  }
  return std::make_unique<ResultHistory>(kResultHistoryFile, ResultHistory::Open::kExisting);
}

int runHistory(const StationOptions& options, std::FILE* out, std::FILE* err) {
  std::unique_ptr<ResultHistory> history = existingHistory(err);
  if (options.pruneBefore) {
    // Without a history nothing can be pruned, but the note still reports 0 deleted and the
    // command still exits with success.
    const std::int64_t deleted = history ? history->pruneBefore(*options.pruneBefore) : 0;
    note(err, std::to_string(deleted) + " results before " + *options.pruneBefore + " deleted");
    return kExitSuccess;
  }
  const std::string header = historyHeader(options.format);
  // The header is printed even when no history exists; an empty header prints no line.
  if (!header.empty()) std::fprintf(out, "%s\n", header.c_str());
  if (!history) return kExitSuccess;
  HistoryFilter filter;
  filter.since = options.since;
  filter.until = options.until;
  filter.verdict = options.verdict;
  filter.pathGlob = options.pathGlob;
  for (const HistoryRow& row : history->rows(filter)) {
    std::fprintf(out, "%s\n", historyLine(row, options.format).c_str());
  }
  return kExitSuccess;
}

int runReport(const StationOptions& options, std::FILE* out, std::FILE* err) {
  std::unique_ptr<ResultHistory> history = existingHistory(err);
  HistoryFilter filter;
  filter.since = options.since;
  filter.until = options.until;
  const std::vector<HistoryRow> rows = history ? history->rows(filter) : std::vector<HistoryRow>{};
  const ShiftSummary summary =
      summarizeShift(rows, options.since.value_or(""), options.until.value_or(""));
  std::fputs(shiftSummaryText(summary).c_str(), out);
  // Without --out, only the text summary is produced.
  if (options.outDirectory.empty()) return kExitSuccess;

  cv::Mat heatMap;
  std::error_code error;
  // The heat map is drawn only when a template picture exists; otherwise the page gets an empty
  // Mat.
  if (std::filesystem::exists(kTemplateFile, error)) {
    heatMap = regionHeatMap(rows, loadPicture(kTemplateFile));
  }
  // Problems with the page are reported as warnings, and the command still exits with success.
  for (const std::string& problem : writeReportPage(summary, heatMap, options.outDirectory)) {
    note(err, "warning: " + problem);
  }
  note(err, "report page in " +
                (std::filesystem::path(options.outDirectory) / kReportPageFile).string());
  return kExitSuccess;
}

// The write end of the running server's stop pipe, for the signal handler; -1 without one.
volatile sig_atomic_t g_serveStopPipe = -1;

// The handler does nothing but write(2) one byte to the pipe and leaves the stopping to the waiter
// thread; a failed write is ignored.
void stopServing(int) {
  const int fd = g_serveStopPipe;
  if (fd >= 0) {
    const char byte = 1;
    (void)!::write(fd, &byte, 1);
  }
}

// Installs SIGINT and SIGTERM handlers that end `server`, for the object's lifetime.
class StopOnSignals {
 public:
  // The pipe and the global are set before the handlers go in, so a signal that arrives at once
  // already finds the write end. O_CLOEXEC keeps both ends out of programs started by exec.
  explicit StopOnSignals(LiveServer& server) {
    if (::pipe2(pipe_, O_CLOEXEC) != 0) throw ServeError("cannot make a pipe for the signals");
    g_serveStopPipe = pipe_[1];
    struct sigaction action {};
    action.sa_handler = stopServing;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &previousInt_);
    ::sigaction(SIGTERM, &action, &previousTerm_);
    // The read is retried when a signal interrupts it. It returns either on the handler's byte or
    // on end of file once the destructor closes the write end, and in both cases the server is
    // stopped.
    waiter_ = std::thread([this, &server] {
      char byte;
      while (::read(pipe_[0], &byte, 1) < 0 && errno == EINTR) {
      }
      server.stop();
    });
  }
  // The earlier handlers are restored and the global is cleared before the write end is closed, so
  // a late signal no longer writes to that descriptor. The read end is closed only after the join,
  // because the waiter still reads from it.
  ~StopOnSignals() {
    ::sigaction(SIGINT, &previousInt_, nullptr);
    ::sigaction(SIGTERM, &previousTerm_, nullptr);
    g_serveStopPipe = -1;
    ::close(pipe_[1]);  // ends the waiter if no signal came
    waiter_.join();
    ::close(pipe_[0]);
  }
  StopOnSignals(const StopOnSignals&) = delete;
  StopOnSignals& operator=(const StopOnSignals&) = delete;

 private:
  // pipe_[0] is the read end used by the waiter thread, and pipe_[1] is the write end handed to
  // the signal handler.
  int pipe_[2] = {-1, -1};
  struct sigaction previousInt_ {};
  struct sigaction previousTerm_ {};
  std::thread waiter_;
};

int runServe(const StationOptions& options, std::FILE* out, std::FILE* err) {
  LiveServerOptions serverOptions;
  serverOptions.bindAddress = options.bindAddress;
  serverOptions.port = options.port;
  LiveServer server(serverOptions);
  const int port = server.bind();
  if (!isLoopbackAddress(options.bindAddress)) {
    note(err, "warning: the live page has no login: anyone who reaches " + options.bindAddress +
                  " port " + std::to_string(port) +
                  " sees the results; bind to 127.0.0.1 unless the network is the line's own");
  }
  const std::string host = options.bindAddress.find(':') != std::string::npos
                               ? "[" + options.bindAddress + "]"
                               : options.bindAddress;
  std::fprintf(out, "serving the live page on http://%s:%d/ (SIGINT or SIGTERM ends)\n",
               host.c_str(), port);
  // Flushed so that the address appears at once when out is a pipe, because serve blocks from here
  // on.
  std::fflush(out);
  // The handlers are installed only after bind has succeeded, and they stay in place until serve
  // returns; leaving scope then also ends the waiter thread.
  const StopOnSignals signals(server);
  server.serve();
  return kExitSuccess;
}

}  // namespace

int runStationCommand(const StationOptions& options, std::FILE* out, std::FILE* err) {
  switch (options.command) {
    case Command::kReport:
      return runReport(options, out, err);
    case Command::kServe:
      return runServe(options, out, err);
    // Every command other than report and serve runs history.
    default:
      return runHistory(options, out, err);
  }
}

}  // namespace tallen
