#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tallen {

// The share of good pictures an evaluation lets fail for its second limit, when none is given.
constexpr double kDefaultFalseAlarmRate = 0.01;

// What `tallen evaluate` was asked to do (its --jobs and --format are the command line's own).
struct EvaluateOptions {
  std::vector<std::string> goodFolders;            // --good DIR, in the order given
  std::vector<std::string> badFolders;             // --bad DIR; each subfolder is a defect type
  double falseAlarmRate = kDefaultFalseAlarmRate;  // --false-alarms F
  bool falseAlarmRateGiven = false;
  bool sweep = false;           // --sweep: try every inspection setting
  bool apply = false;           // --apply: store the limit (and the best setting) in the model
  std::string reportDirectory;  // --report DIR; empty: no page
};

// The value of the option `name` at the current argument ("--name VALUE" or "--name=VALUE",
// advancing past it), nullopt when the argument is another; throws UsageError when it has none.
using OptionValue = std::function<std::optional<std::string>(const char* name)>;

// Takes one option of evaluate at `argument` (its value through `value`); false when evaluate has
// no such option. Throws UsageError for a bad value or an option given twice where once is meant.
bool parseEvaluateOption(const std::string& argument, const OptionValue& value,
                         EvaluateOptions& options);

// The lines of --help about evaluate.
std::string evaluateUsageText();

// Throws UsageError when the options cannot run an evaluation (no --good folder).
void checkEvaluateOptions(const EvaluateOptions& options);

}  // namespace tallen
