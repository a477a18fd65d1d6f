/*
 * Turns the words after the program name into a CommandLineOptions record, or throws UsageError
 * with a message that names the problem. parseCommandLine reads the global options that come
 * before the command, then picks the command. History, report and serve get their remaining words
 * unparsed. For every other command, parseCommandOption handles each option word and sends it on
 * to parseSettingOption or parseEvaluateOption depending on the command. Non-option words are
 * collected as images. A `given` map is shared by all these calls so that an option given twice is
 * refused. When the loop ends, checkPictureList checks the image list against the command.
 */
#include "tallen/cli/command_line_options.h"

#include "tallen/cli/defect_map_file.h"
#include "tallen/cli/number_option.h"
#include "tallen/cli/overlay_file.h"
#include "tallen/core/procedure.h"

#include <climits>
#include <map>

namespace tallen {
namespace {

using Command = CommandLineOptions::Command;

// A lone "-" is not an option, so it falls through as an image name; that is how
// readsPicturesFromInput can find {"-"}.
bool isOption(const std::string& argument) { return argument.size() > 1 && argument[0] == '-'; }

// The value of "--name VALUE" or "--name=VALUE" at arguments[i], advancing i past it; nullopt
// when arguments[i] is not that option.
std::optional<std::string> optionValue(const std::vector<std::string>& arguments, size_t& i,
                                       const std::string& name) {
  // The "name VALUE" form takes the next word as it is, even when it starts with '-', so
  // "--max-ratio -1" reaches the range check instead of failing here as an unknown option.
  const std::string& argument = arguments[i];
  if (argument == name) {
    if (i + 1 >= arguments.size()) throw UsageError(name + " needs a value");
    // Moving i onto the value lets the caller's ++i step past both words.
    i += 1;
    return arguments[i];
  }
  // The '=' is part of the prefix, so "--jobsx" does not match "--jobs". "--jobs=" matches and
  // returns an empty string rather than nullopt; the callers then reject that value.
  if (argument.compare(0, name.size() + 1, name + "=") == 0) {
    return argument.substr(name.size() + 1);
  }
  return std::nullopt;
}

// Declared ahead because parseFormat uses it in its error message before the definition below.
std::string commandName(Command command);

// Only inspect, status and evaluate reach this. Inspect has its own set of formats; every other
// command gets the text/json pair.
OutputFormat parseFormat(Command command, const std::string& text) {
  if (command == Command::kInspect) {
    if (text == "tsv") return OutputFormat::kTsv;
    if (text == "csv") return OutputFormat::kCsv;
    if (text == "json") return OutputFormat::kJson;
    throw UsageError("--format of inspect is tsv, csv or json, not '" + text + "'");
  }
  if (text == "text") return OutputFormat::kText;
  if (text == "json") return OutputFormat::kJson;
  throw UsageError("--format of " + commandName(command) + " is text or json, not '" + text + "'");
}

Command commandNamed(const std::string& name) {
  if (name == "template") return Command::kTemplate;
  if (name == "register") return Command::kRegister;
  if (name == "inspect") return Command::kInspect;
  if (name == "status") return Command::kStatus;
  if (name == "configure") return Command::kConfigure;
  if (name == "evaluate") return Command::kEvaluate;
  if (name == "history") return Command::kHistory;
  if (name == "report") return Command::kReport;
  if (name == "serve") return Command::kServe;
  throw UsageError("unknown command '" + name + "'");
}

// Used only to name the command in error messages. Help, version and the station commands fall to
// the default and show up as "tallen".
std::string commandName(Command command) {
  switch (command) {
    case Command::kTemplate:
      return "template";
    case Command::kRegister:
      return "register";
    case Command::kInspect:
      return "inspect";
    case Command::kStatus:
      return "status";
    case Command::kConfigure:
      return "configure";
    case Command::kEvaluate:
      return "evaluate";
    default:
      return "tallen";
  }
}

// Two images with one stem would write the same output file.
void checkDistinctNames(const std::vector<std::string>& images,
                        std::string (*fileName)(const std::string&)) {
  // Maps each output name to the first image that produced it. When emplace finds the name already
  // there, `it` points at that earlier image, so the error can name both pictures.
  std::map<std::string, std::string> byName;
  for (const std::string& image : images) {
    const std::string name = fileName(image);
    const auto [it, inserted] = byName.emplace(name, image);
    if (!inserted) {
      throw UsageError("'" + it->second + "' and '" + image + "' would both write " + name);
    }
  }
}

// More parallel inspections than this only multiply the memory in use.
constexpr long kMaxJobs = 64;

// Zero is refused here even though jobs == 0 is the default meaning one per core; that default is
// only reached by leaving --jobs out.
int parseJobCount(const std::string& text) {
  return parseBoundedInteger(
      "--jobs", text, 1, kMaxJobs,
      "a number of parallel inspections from 1 to " + std::to_string(kMaxJobs));
}

// A share or score from 0 to 1.
double parseFraction(const std::string& name, const std::string& text) {
  // The bounds 0.0 and 1.0 use the default low-end handling, unlike --sigma, which excludes its
  // low end.
  return parseBoundedDecimal(name, text, 0.0, 1.0, "a number from 0 to 1");
}

// Marks the option `name` as given, refusing it a second time; the caller checks its value.
void setOnce(bool& given, const std::string& name) {
  // given is a map entry that starts out false the first time operator[] creates it. That is why
  // one shared map catches a repeat even when the two forms are mixed, as in "--sigma 3
  // --sigma=4".
  if (given) throw UsageError(name + " given twice");
  given = true;
}

// "on" or "off".
bool parseSwitch(const std::string& name, const std::string& text) {
  if (text == "on") return true;
  if (text == "off") return false;
  throw UsageError(name + " is on or off, not '" + text + "'");
}

// The settings an inspection may change for one run, and configure for good.
bool parseSettingOption(const std::vector<std::string>& arguments, size_t& i,
                        CommandLineOptions& options, std::map<std::string, bool>& given) {
  // The options are tried in order and the first match returns true. Those after the `configuring`
  // check are only open to configure, so inspect may change only the settings before that point.
  SettingsOverrides& o = options.overrides;
  const bool configuring = options.command == Command::kConfigure;
  if (const auto value = optionValue(arguments, i, "--max-ratio")) {
    setOnce(given["--max-ratio"], "--max-ratio");
    // "none" stores an empty optional in the override and leaves options.maxRatio as it was. A
    // number sets both the override and options.maxRatio.
    if (*value == "none") {
      o.maxRatio = std::optional<double>();
    } else {
      options.maxRatio = parseFraction("--max-ratio", *value);
      o.maxRatio = options.maxRatio;
    }
    return true;
  }
  if (const auto value = optionValue(arguments, i, "--max-area")) {
    setOnce(given["--max-area"], "--max-area");
    if (*value == "none") {
      o.maxArea = std::optional<int>();
    } else {
      // Zero is allowed and the upper bound is INT_MAX, so the value always fits the int override.
      o.maxArea =
          parseBoundedInteger("--max-area", *value, 0, INT_MAX, "a number of pixels from 0");
    }
    return true;
  }
  if (const auto value = optionValue(arguments, i, "--sigma")) {
    setOnce(given["--sigma"], "--sigma");
    // LowEnd::kExcluded makes 0 itself invalid, while 50 is accepted.
    o.sigma = parseBoundedDecimal("--sigma", *value, 0.0, 50.0,
                                  "a number of standard deviations above 0 and at most 50",
                                  LowEnd::kExcluded);
    return true;
  }
  if (const auto value = optionValue(arguments, i, "--widen")) {
    setOnce(given["--widen"], "--widen");
    o.widen = parseBoundedInteger("--widen", *value, 0, 10, "a number of pixels from 0 to 10");
    return true;
  }
  // Each pair binds an option name to a pointer into the overrides, so one body can parse both
  // on/off switches; `name` is a const char* that given[name] turns into a string key.
  for (auto [name, target] : {std::pair{"--median", &o.median}, std::pair{"--outline", &o.outline}}) {
    if (const auto value = optionValue(arguments, i, name)) {
      setOnce(given[name], name);
      *target = parseSwitch(name, *value);
      return true;
    }
  }
  if (!configuring) return false;
  // --gain and --history only make sense as stored settings, so they are reached only when
  // configuring.
  for (auto [name, target] : {std::pair{"--gain", &o.gain}, std::pair{"--history", &o.history}}) {
    if (const auto value = optionValue(arguments, i, name)) {
      setOnce(given[name], name);
      *target = parseSwitch(name, *value);
      return true;
    }
  }
  if (const auto value = optionValue(arguments, i, "--preset")) {
    setOnce(given["--preset"], "--preset");
    if (*value != "classic" && *value != "line") {
      throw UsageError("--preset is classic or line, not '" + *value + "'");
    }
    o.preset = *value;
    return true;
  }
  if (const auto value = optionValue(arguments, i, "--care")) {
    setOnce(given["--care"], "--care");
    // "--care=" or "--care ''" gives an empty value and is refused. "none" stores an empty string
    // in careFile and sets care off; any other value is taken as the mask path and sets care on.
    if (value->empty()) throw UsageError("--care needs a mask picture or none");
    options.careFile = *value == "none" ? std::string() : *value;
    o.care = *value != "none";
    return true;
  }
  return false;
}

// One option of a subcommand at arguments[i]; false when the command has no such option.
bool parseCommandOption(const std::vector<std::string>& arguments, size_t& i,
                        CommandLineOptions& options, std::map<std::string, bool>& given) {
  // The options are grouped by which commands accept them: register alone, then
  // register/inspect/configure, then inspect/configure settings, then inspect alone, then
  // evaluate, then the format option. Returning false lets the caller report the option as unknown
  // for this command.
  const Command command = options.command;
  const bool registering = command == Command::kRegister;
  const bool inspecting = command == Command::kInspect;
  if (registering) {
    if (const auto start = optionValue(arguments, i, "--start")) {
      setOnce(given["--start"], "--start");
      options.firstSample =
          parseBoundedInteger("--start", *start, 1, INT_MAX, "a sample number of 1 or more");
      options.startGiven = true;
      return true;
    }
    // --new and --new-only are plain flags and do not go through setOnce, so repeating them is
    // harmless.
    if (arguments[i] == "--new") {
      options.newModel = true;
      return true;
    }
  }
  if (registering || inspecting || command == Command::kConfigure) {
    if (const auto score = optionValue(arguments, i, "--min-score")) {
      setOnce(given["--min-score"], "--min-score");
      options.minScore = parseFraction("--min-score", *score);
      options.minScoreGiven = true;
      // For register, the score only gates this run. Inspect and configure also copy it into the
      // overrides so it reaches the model's verdict settings.
      if (!registering) options.overrides.minScore = options.minScore;
      return true;
    }
  }
  // The && short-circuits, so parseSettingOption is never called for register, status or evaluate.
  if ((inspecting || command == Command::kConfigure) &&
      parseSettingOption(arguments, i, options, given)) {
    return true;
  }
  if (inspecting) {
    if (const auto jobs = optionValue(arguments, i, "--jobs")) {
      setOnce(given["--jobs"], "--jobs");
      options.jobs = parseJobCount(*jobs);
      return true;
    }
    if (arguments[i] == "--new-only") {
      options.newOnly = true;
      return true;
    }
    // --map, --overlay and --watch share one body through pointers to the three directory fields;
    // an empty directory is refused, since an empty field means the option is off.
    for (auto [name, directory] : {std::pair{"--map", &options.mapDirectory},
                                   std::pair{"--overlay", &options.overlayDirectory},
                                   std::pair{"--watch", &options.watchDirectory}}) {
      if (const auto value = optionValue(arguments, i, name)) {
        // std::string(name) is needed because name is a const char* and setOnce takes a string.
        setOnce(given[name], std::string(name));
        if (value->empty()) throw UsageError(std::string(name) + " needs a directory");
        *directory = *value;
        return true;
      }
    }
  }
  if (command == Command::kEvaluate) {
    if (const auto jobs = optionValue(arguments, i, "--jobs")) {
      setOnce(given["--jobs"], "--jobs");
      options.jobs = parseJobCount(*jobs);
      return true;
    }
    // The lambda captures arguments and i by reference, so parseEvaluateOption can read a "--name
    // VALUE" pair and move the shared index past it just as the options above do.
    const OptionValue value = [&](const char* name) { return optionValue(arguments, i, name); };
    if (parseEvaluateOption(arguments[i], value, options.evaluate)) return true;
  }
  if (inspecting || command == Command::kStatus || command == Command::kEvaluate) {
    if (const auto format = optionValue(arguments, i, "--format")) {
      setOnce(given["--format"], "--format");
      options.format = parseFormat(command, *format);
      return true;
    }
  }
  return false;
}

}  // namespace

// Computing the last number in long long keeps first + count - 1 from overflowing int. For
// example, first = INT_MAX with two images gives last = INT_MAX + 1, which is refused. With count
// 0, last = first - 1 and no range can match, although parsing already refuses an empty list
// before this is called.
void checkSampleRange(int first, size_t count) {
  const long long last = static_cast<long long>(first) + static_cast<long long>(count) - 1;
  if (last > INT_MAX) {
    throw UsageError("sample numbers beyond " + std::to_string(INT_MAX) + " are not possible");
  }
  // Refused when the range first..last contains kInspectMode anywhere, not just when it starts
  // there.
  if (first <= kInspectMode && last >= kInspectMode) {
    throw UsageError("sample number " + std::to_string(kInspectMode) +
                     " is the inspection mode and cannot be registered; "
                     "register up to 999, then go on with --start " +
                     std::to_string(kInspectMode + 1));
  }
}

bool readsPicturesFromInput(const CommandLineOptions& options) {
  // Only exactly {"-"} counts; "-" next to other images is kept as an ordinary file name.
  return options.images.size() == 1 && options.images.front() == "-";
}

void checkPictureList(const CommandLineOptions& options) {
  const std::string name = commandName(options.command);
  // Status and configure act on the model alone, and evaluate takes its folders through its own
  // options, so for these three any image word is an error.
  if (options.command == Command::kStatus || options.command == Command::kConfigure) {
    if (!options.images.empty()) throw UsageError(name + " takes no image");
    return;
  }
  if (options.command == Command::kEvaluate) {
    if (!options.images.empty()) {
      throw UsageError("evaluate takes folders (--good DIR, --bad DIR), not pictures");
    }
    checkEvaluateOptions(options.evaluate);
    return;
  }
  // In watch mode the images come from the folder, so the count, name and range checks below do
  // not apply.
  if (!options.watchDirectory.empty()) {
    if (!options.images.empty()) throw UsageError("inspect --watch takes no images");
    return;
  }
  if (options.newOnly) throw UsageError("--new-only needs --watch");
  if (options.images.empty()) throw UsageError(name + " needs an image");
  // The real list is not known yet; the caller runs this again after replacing "-" with the paths
  // read from standard input.
  if (readsPicturesFromInput(options)) return;
  if (options.command == Command::kTemplate && options.images.size() != 1) {
    throw UsageError("template takes exactly one image");
  }
  // Without --start the first number comes from the model record, which is not known here, so the
  // range can only be checked when --start is given.
  if (options.command == Command::kRegister && options.startGiven) {
    checkSampleRange(options.firstSample, options.images.size());
  }
  // The file names only collide when output is written, so each directory is checked only when
  // given.
  if (options.command == Command::kInspect && !options.mapDirectory.empty()) {
    checkDistinctNames(options.images, defectMapFileName);
  }
  if (options.command == Command::kInspect && !options.overlayDirectory.empty()) {
    checkDistinctNames(options.images, overlayFileName);
  }
}

CommandLineOptions parseCommandLine(const std::vector<std::string>& arguments) {
  CommandLineOptions options;
  size_t i = 0;
  // Stops at the first non-option word, which must be the command; "-" alone lands there too and
  // is rejected by commandNamed as an unknown command.
  for (; i < arguments.size() && isOption(arguments[i]); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--quiet") {
      options.quiet = true;
    } else if (argument == "--help" || argument == "-h") {
      options.command = Command::kHelp;
      // --help and --version return at once, so nothing after them is checked.
      return options;
    } else if (argument == "--version") {
      options.command = Command::kVersion;
      return options;
    } else if (argument.rfind("-C", 0) == 0) {
      if (!options.workingDirectory.empty()) throw UsageError("-C given twice");
      std::string directory = argument.substr(2);
      if (directory.empty()) {
        if (i + 1 >= arguments.size()) throw UsageError("-C needs a directory");
        directory = arguments[++i];
      }
      // The separate form can still be an empty word, as in -C "".
      if (directory.empty()) throw UsageError("-C needs a directory");
      options.workingDirectory = directory;
    } else {
      throw UsageError("unknown option '" + argument + "'");
    }
  }
  if (i == arguments.size()) throw UsageError("no command given");
  options.command = commandNamed(arguments[i]);
  // These commands are returned as soon as they are named, so options before them (--quiet, -C)
  // are kept but nothing after the command name is checked here.
  if (options.command == Command::kHistory || options.command == Command::kReport ||
      options.command == Command::kServe) {
    // The station's commands read their own options (parseStationOptions).
    options.stationArguments.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                    arguments.end());
    return options;
  }
  // The struct's default of kTsv suits inspect; status and evaluate default to text instead.
  if (options.command == Command::kStatus || options.command == Command::kEvaluate) {
    options.format = OutputFormat::kText;
  }

  std::map<std::string, bool> given;
  bool optionsEnded = false;
  for (++i; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // After "--", every word is an image, including a second "--" and "--help".
    if (optionsEnded || !isOption(argument)) {
      options.images.push_back(argument);
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "--help" || argument == "-h") {
      options.command = Command::kHelp;
      return options;
    } else if (!parseCommandOption(arguments, i, options, given)) {
      throw UsageError("unknown option '" + argument + "' for " + commandName(options.command));
    }
  }
  // Checked after the loop so the conflict is found whatever order the two options were given in.
  if (options.newModel && options.startGiven) {
    throw UsageError("--new starts at sample 1 and --start at another: give one of them");
  }
  checkPictureList(options);
  return options;
}

// The evaluate section is inserted from evaluateUsageText() between the configure options and the
// standard-input note, so it is kept with the evaluate option parser.
std::string usageText() {
  return "usage: tallen [--quiet] [-C DIR] COMMAND ...\n"
         "       tallen --version\n"
         "       tallen                 (no arguments: opens the dialog)\n"
         "\n"
         "Runs in the current directory (or DIR): reads the template size from\n"
         "../param.csv and keeps templImage.jpg, gdaccnumI.jpg, gdThresholdImageI.jpg\n"
         "and their record tallen-model.json here.\n"
         "\n"
         "commands:\n"
         "  template IMAGE                 cut the template from IMAGE, keeping a sampled\n"
         "                                 model as *.prev.jpg\n"
         "  register [--start N] IMAGE...  register the images as good samples, by\n"
         "                                 default going on after the recorded model\n"
         "    --start N                    number the first image N (a model without\n"
         "                                 a record)\n"
         "    --new                        start afresh at sample 1, keeping the\n"
         "                                 replaced model as *.prev.jpg\n"
         "    --min-score S                refuse an image whose template match scores\n"
         "                                 below S (default 0.9; 0: no minimum)\n"
         "  inspect [OPTIONS] IMAGE...     inspect each image; prints '<ratio>\\t<image>'\n"
         "    --map DIR                    write DIR/<image stem>_defects.png\n"
         "    --overlay DIR                write DIR/<image stem>_overlay.png: the\n"
         "                                 aligned part with its defects in red\n"
         "                                 (SIGINT, SIGTERM and SIGHUP wait until the\n"
         "                                 map or overlay being saved is in place)\n"
         "    --max-ratio R|none           verdicts: an image fails above ratio R, or\n"
         "                                 when its match scores below the minimum\n"
         "                                 (\"not located\")\n"
         "    --max-area N|none            verdicts: an image fails when its largest\n"
         "                                 defect region has more than N pixels\n"
         "    --min-score S                that minimum (default 0.9; 0: none); below\n"
         "                                 it the part is also looked for turned\n"
         "    --sigma K, --widen N, --median on|off, --outline on|off\n"
         "                                 change the model's settings for this run\n"
         "                                 (see configure)\n"
         "    --format tsv|csv|json        the result lines (default tsv); csv and json\n"
         "                                 move the trace lines to standard error\n"
         "    --jobs N                     inspect N images at a time (default: one per\n"
         "                                 core; the output stays in the order given)\n"
         "  inspect --watch DIR [--new-only] [OPTIONS]\n"
         "                                 inspect each picture written or moved into\n"
         "                                 DIR, those already there first (not with\n"
         "                                 --new-only), again when written anew,\n"
         "                                 until SIGINT or SIGTERM\n"
         "    with --max-ratio every picture gets a line; one that cannot be\n"
         "    inspected (not a picture, too small, no part found) the verdict\n"
         "    'refused' and the reason, and the others go on\n"
         "  status [--format text|json]    print the model record, its settings,\n"
         "                                 whether the working files match it and\n"
         "                                 whether the model is usable (sampled with\n"
         "                                 the current template)\n"
         "  configure [OPTIONS]            change the settings kept with the model and\n"
         "                                 used by every inspection of it; prints them\n"
         "    --preset classic|line        classic: the plain procedure (default); line:\n"
         "                                 gain on, widen 1, sigma 4, outline on\n"
         "    --sigma K                    tolerance in standard deviations (default 5)\n"
         "    --widen N                    widen the tolerance by an N-pixel maximum\n"
         "                                 filter (default 0)\n"
         "    --gain on|off                scale each picture to the template's\n"
         "                                 brightness (only before samples: default off)\n"
         "    --median on|off              3x3 median on the defect map (default on)\n"
         "    --care FILE|none             ignore marks where the mask FILE (template\n"
         "                                 size, white inspect, black ignore) is black\n"
         "    --outline on|off             ignore marks outside the part's outline\n"
         "    --max-ratio R|none, --max-area N|none, --min-score S\n"
         "                                 the verdict rules of every inspection\n"
         "    --history on|off             keep every result in the results history\n"
         + evaluateUsageText() +
         "  '-' as the only IMAGE reads one path a line from standard input.\n"
         "\n"
         "Every result of inspect is kept in tallen-results.sqlite here (time, picture,\n"
         "model, settings, ratio, verdict, files written). T below is ISO 8601\n"
         "(2026-03-10T14:00, local time unless it ends in Z or +01:00) or a span back\n"
         "from now (90m, 8h, 2d, 1w).\n"
         "  history [--since T] [--until T] [--verdict V] [--path GLOB]\n"
         "          [--format text|csv|json]\n"
         "                                 list the kept results, oldest first; V is pass,\n"
         "                                 fail, not_located, refused or none; GLOB matches\n"
         "                                 the path ('*' crosses '/')\n"
         "  history --prune-before T       delete the results before T (nothing else)\n"
         "  report [--since T] [--until T] [--out DIR]\n"
         "                                 counts by verdict, yield, results per hour, the\n"
         "                                 slowest and worst pictures (default: the last\n"
         "                                 24h); with DIR also index.html, a chart and a\n"
         "                                 heat map of the defect regions on the template\n"
         "  serve [--port P] [--bind ADDR]  the live page for a screen on the line, on\n"
         "                                 http://127.0.0.1:8080/ unless told; it has no\n"
         "                                 login, so bind elsewhere only on the line's own\n"
         "                                 network; SIGINT or SIGTERM ends it\n"
         "\n"
         "options (before the command):\n"
         "  --quiet    print no trace lines and no progress, only the results of inspect\n"
         "  -C DIR     run in DIR; the pictures and folders named (or read from\n"
         "             standard input) are still taken from where tallen was started\n"
         "  --help     print this text\n"
         "  --version  print the version\n"
         "  --         ends the options of a command (for image names starting with '-')\n"
         "\n"
         "Control characters and '\\' of paths are printed as C escapes (\\n, \\t, \\\\).\n"
         "\n"
         "exit status: 0 success, 1 error (message on standard error), 2 bad usage,\n"
         "  3 inspect: an image did not pass; status: the model is not usable\n"
         "  (no record, a file missing or changed, no samples, another template)\n";
}

}  // namespace tallen
