/*
 * Parses, documents and checks the options of the evaluate command. A caller passes each
 * command-line argument to parseEvaluateOption, which fills one EvaluateOptions and returns
 * whether the argument was an evaluate option. After the last argument, checkEvaluateOptions
 * rejects a run that has no good folder. evaluateUsageText supplies the matching help lines.
 */
#include "tallen/cli/evaluate_options.h"

#include "tallen/cli/command_line_options.h"
#include "tallen/cli/number_option.h"

namespace tallen {
bool parseEvaluateOption(const std::string& argument, const OptionValue& value,
                         EvaluateOptions& options) {
  // --good and --bad share one branch: each pair binds the option name to the list it appends to.
  // A repeated folder option therefore adds another folder instead of being refused as a second
  // value.
  for (auto [name, folders] :
       {std::pair{"--good", &options.goodFolders}, std::pair{"--bad", &options.badFolders}}) {
    // value(name) is tried for each name in turn. nullopt means the argument is a different
    // option, so the loop moves on to the next name.
    if (const auto folder = value(name)) {
      // An empty value such as --good= is refused here, so every stored folder path is non-empty.
      if (folder->empty()) throw UsageError(std::string(name) + " needs a folder");
      folders->push_back(*folder);
      return true;
    }
  }
  if (const auto rate = value("--false-alarms")) {
    // The separate flag is needed because falseAlarmRate already holds the default 0.01, and that
    // value alone cannot show whether the option came earlier.
    if (options.falseAlarmRateGiven) throw UsageError("--false-alarms given twice");
    // The value is bounded by 0 and 1, so --false-alarms 0.05 stores 0.05 and lets 5 % of good
    // pictures fail at the second limit.
    options.falseAlarmRate = parseBoundedDecimal(
        "--false-alarms", *rate, 0.0, 1.0, "a share of good pictures from 0 to 1 (0.01 is 1 %)");
    options.falseAlarmRateGiven = true;
    return true;
  }
  if (const auto report = value("--report")) {
    // A non-empty reportDirectory marks an earlier --report. This test only works because an empty
    // value is refused just below.
    if (!options.reportDirectory.empty()) throw UsageError("--report given twice");
    if (report->empty()) throw UsageError("--report needs a folder");
    options.reportDirectory = *report;
    return true;
  }
  // --sweep and --apply take no value, so they are matched on the argument itself, and repeating
  // them changes nothing.
  if (argument == "--sweep") {
    options.sweep = true;
    return true;
  }
  if (argument == "--apply") {
    options.apply = true;
    return true;
  }
  // false means evaluate has no such option; --jobs and --format are not handled here.
  return false;
}

std::string evaluateUsageText() {
  return "  evaluate --good DIR [--bad DIR] [OPTIONS]\n"
         "                                 inspect every picture below the folders\n"
         "                                 (recursively; *_mask.png left out) and\n"
         "                                 report how well the ratio and the largest\n"
         "                                 region's area tell good from defective;\n"
         "                                 writes nothing into the working folder\n"
         "    --good DIR, --bad DIR        folders of good and of defective pictures\n"
         "                                 (each given as often as needed); each\n"
         "                                 subfolder of a --bad folder is a defect type\n"
         "    --false-alarms F             the second limit lets this share of good\n"
         "                                 pictures fail (default 0.01)\n"
         "    --sweep                      also try sigma 3/4/5, widen 0/1/2, median\n"
         "                                 and outline on/off, best first\n"
         "    --apply                      store the area limit (and with --sweep the\n"
         "                                 best setting) in the model record\n"
         "    --format text|json           a table (default), or one JSON document:\n"
         "                                 falseAlarmRate, setting, counts {good,\n"
         "                                 defective, registered}, registered,\n"
         "                                 notLocated {good, defective}, pictures [{path,\n"
         "                                 class, type, located, matchScore, ratio,\n"
         "                                 largestArea}], scores {ratio, largestArea}:\n"
         "                                 {auroc, noFalseAlarm, atFalseAlarmRate,\n"
         "                                 suggested: {limit, falseAlarms, caught,\n"
         "                                 caughtShare}, types [{type, pictures, auroc,\n"
         "                                 caughtNoFalseAlarm, caughtAtFalseAlarmRate}]},\n"
         "                                 sweep [{rank, setting, ratio, largestArea}]\n"
         "    --report DIR                 write DIR/index.html: ROC curves, score\n"
         "                                 distributions, figures, overlays (gnuplot)\n"
         "    --jobs N                     inspect N pictures at a time\n";
}

// Only the presence of a good folder is checked. A run without any --bad folder is allowed and
// gets figures from good pictures alone.
void checkEvaluateOptions(const EvaluateOptions& options) {
  if (options.goodFolders.empty()) {
    throw UsageError("evaluate needs a folder of good pictures (--good DIR)");
  }
}

}  // namespace tallen
