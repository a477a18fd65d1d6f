#pragma once

#include "tallen/cli/command_line_options.h"
#include "tallen/station/history_format.h"
#include "tallen/station/history_time.h"

#include <optional>
#include <string>
#include <vector>

namespace tallen {

// The loopback address and port `serve` listens on unless told otherwise.
constexpr const char kDefaultServeAddress[] = "127.0.0.1";
constexpr int kDefaultServePort = 8080;

// What history, report and serve were asked to do; times already in the history's text form.
struct StationOptions {
  CommandLineOptions::Command command = CommandLineOptions::Command::kHistory;
  bool help = false;                               // --help among the options
  std::optional<std::string> since;                // history, report: --since T
  std::optional<std::string> until;                // --until T
  std::optional<std::string> verdict;              // history --verdict V (its stored text)
  std::optional<std::string> pathGlob;             // history --path GLOB
  HistoryFormat format = HistoryFormat::kText;     // history --format
  std::optional<std::string> pruneBefore;          // history --prune-before T
  std::string outDirectory;                        // report --out DIR; empty: text only
  std::string bindAddress = kDefaultServeAddress;  // serve --bind ADDR
  int port = kDefaultServePort;                    // serve --port P
};

// True for the commands parseStationOptions reads.
bool isStationCommand(CommandLineOptions::Command command);

// Parses the options after history, report or serve (`options.stationArguments`); relative
// times count back from `now`. Throws UsageError.
StationOptions parseStationOptions(const CommandLineOptions& options,
                                   Clock::time_point now = Clock::now());

}  // namespace tallen
