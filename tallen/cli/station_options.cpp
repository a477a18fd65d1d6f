/*
 * Parses the arguments that follow history, report or serve into StationOptions, accepting each
 * option only for the commands it belongs to. Options come as "--name value" or "--name=value".
 * Times are converted to the history's text form relative to a given now, and verdicts and formats
 * are converted to their stored forms. After the loop, prune combined with anything else is
 * refused, report gets its default span, and until must be after since.
 */
#include "tallen/cli/station_options.h"

#include "tallen/cli/number_option.h"

#include <map>

namespace tallen {
namespace {

using Command = CommandLineOptions::Command;

// How far back report looks without --since.
constexpr const char kDefaultReportSpan[] = "24h";

// A TimeFormatError becomes a UsageError that starts with the option name, as in "--since: "
// followed by the reason.
std::string timeOption(const std::string& name, const std::string& text, Clock::time_point now) {
  try {
    return historyTime(parseHistoryTime(text, now));
  } catch (const TimeFormatError& error) {
    throw UsageError(name + ": " + error.what());
  }
}

std::string verdictOption(const std::string& text) {
  if (text == "pass" || text == "fail" || text == "refused") return text;
  // Three spellings are accepted for the two-word verdict, and all of them are stored as "not
  // located".
  if (text == "not located" || text == "not_located" || text == "not-located") return "not located";
  // none is stored as an empty verdict, which selects the rows judged without a rule.
  if (text == "none") return "";
  throw UsageError("--verdict is pass, fail, not_located, refused or none (no rule), not '" + text +
                   "'");
}

HistoryFormat formatOption(const std::string& text) {
  if (text == "text") return HistoryFormat::kText;
  if (text == "csv") return HistoryFormat::kCsv;
  if (text == "json") return HistoryFormat::kJson;
  throw UsageError("--format of history is text, csv or json, not '" + text + "'");
}

// Any command that is neither history nor report is named serve.
const char* nameOf(Command command) {
  switch (command) {
    case Command::kHistory:
      return "history";
    case Command::kReport:
      return "report";
    default:
      return "serve";
  }
}

}  // namespace

bool isStationCommand(Command command) {
  return command == Command::kHistory || command == Command::kReport || command == Command::kServe;
}

StationOptions parseStationOptions(const CommandLineOptions& commandLine, Clock::time_point now) {
  StationOptions options;
  options.command = commandLine.command;
  const std::string command = nameOf(options.command);
  const bool history = options.command == Command::kHistory;
  const bool report = options.command == Command::kReport;
  const bool serve = options.command == Command::kServe;
  const std::vector<std::string>& arguments = commandLine.stationArguments;
  std::map<std::string, bool> given;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Help returns at once, so the options after it are not checked, while the ones before it have
    // already been checked.
    if (argument == "--help" || argument == "-h") {
      options.help = true;
      return options;
    }
    std::string name = argument, value;
    const std::size_t equals = argument.find('=');
    // Only arguments that start with -- are split at the first '=', so "--verdict=none" gives name
    // --verdict and value none, while "a=b" stays one whole argument.
    if (argument.rfind("--", 0) == 0 && equals != std::string::npos) {
      name = argument.substr(0, equals);
      value = argument.substr(equals + 1);
    }
    // Each option is known only for its own commands, so report refuses --verdict and serve
    // refuses --since as unknown options.
    const bool known = ((history || report) && (name == "--since" || name == "--until")) ||
                       (history && (name == "--verdict" || name == "--path" || name == "--format" ||
                                    name == "--prune-before")) ||
                       (report && name == "--out") ||
                       (serve && (name == "--port" || name == "--bind"));
    if (!known) {
      if (argument.rfind("-", 0) == 0) {
        throw UsageError("unknown option '" + argument + "' for " + command);
      }
      throw UsageError(command + " takes no argument '" + argument + "'");
    }
    // Without '=', the value is the next argument, even when it starts with a dash.
    if (equals == std::string::npos) {
      if (i + 1 >= arguments.size()) throw UsageError(name + " needs a value");
      value = arguments[++i];
    }
    // The check is keyed by the option name alone, so "--since 1h --since=2h" is refused as given
    // twice.
    if (given[name]) throw UsageError(name + " given twice");
    given[name] = true;
    if (name == "--since") options.since = timeOption(name, value, now);
    if (name == "--until") options.until = timeOption(name, value, now);
    if (name == "--prune-before") options.pruneBefore = timeOption(name, value, now);
    if (name == "--verdict") options.verdict = verdictOption(value);
    if (name == "--path") options.pathGlob = value;
    if (name == "--format") options.format = formatOption(value);
    if (name == "--port")
      options.port =
          parseBoundedInteger("--port", value, 1, 65535, "a port number from 1 to 65535");
    if (name == "--out" || name == "--bind") {
      // An empty --out or --bind is refused; for --out an empty value would otherwise mean text
      // only.
      if (value.empty()) throw UsageError(name + " needs a value");
      (name == "--out" ? options.outDirectory : options.bindAddress) = value;
    }
  }
  // given holds each distinct option once, so more than one entry means prune was combined with
  // something else.
  if (options.pruneBefore && given.size() > 1) {
    throw UsageError("--prune-before deletes rows and takes no other option");
  }
  // report without --since looks back over the default span, counted from now.
  if (report && !options.since) options.since = timeOption("--since", kDefaultReportSpan, now);
  // Equal times are refused as well; for example, --since 1h --until 2h puts until an hour before
  // since and is refused.
  if (options.since && options.until && *options.until <= *options.since) {
    throw UsageError("--until " + *options.until + " is not after --since " + *options.since);
  }
  return options;
}

}  // namespace tallen
