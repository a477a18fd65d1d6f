/*
 * Tests the command-line parser (parseCommandLine), checkPictureList, readsPicturesFromInput and
 * usageText using table-driven gtest suites. Each table row carries a label. A PrintTo overload
 * and each instantiation's name lambda both use that label, so a failing case is named in the
 * output and in the test name. ParseValid compares five fields of the parsed options with expected
 * values. ParseUsageError requires a UsageError whose message contains a given fragment.
 * ParseOption runs a per-case predicate for fields the first table does not carry. Separate tests
 * cover re-checking a list read from standard input, the help text, the jobs default and same-stem
 * images without maps.
 */
#include "tallen/cli/command_line_options.h"

#include <gtest/gtest.h>

#include <functional>

#include <ostream>
#include <string>
#include <vector>

namespace tallen {
namespace {

using Command = CommandLineOptions::Command;
using Arguments = std::vector<std::string>;

// One expected successful parse: the arguments, plus the command, quiet flag, first sample number,
// map directory and image list they must produce. No other option field is checked by this suite.
struct ValidCase {
  const char* label;
  Arguments arguments;
  Command command;
  bool quiet;
  // Every row that gives no --start expects 1, so the parser must leave 1 as the default.
  int firstSample;
  // Expected to be empty whenever --map is absent.
  std::string mapDirectory;
  Arguments images;
};

// gtest finds this overload through argument-dependent lookup, so a failing case prints just its
// label instead of the struct's raw bytes.
void PrintTo(const ValidCase& c, std::ostream* os) { *os << c.label; }

class ParseValid : public ::testing::TestWithParam<ValidCase> {};

// All five fields are compared, so a case also fails if the parser sets a field the row leaves at
// its default; for example, "help_after_command" must end with no images.
TEST_P(ParseValid, GivesTheCommandAndItsOperands) {
  const ValidCase& c = GetParam();
  const CommandLineOptions options = parseCommandLine(c.arguments);
  EXPECT_EQ(options.command, c.command);
  EXPECT_EQ(options.quiet, c.quiet);
  EXPECT_EQ(options.firstSample, c.firstSample);
  EXPECT_EQ(options.mapDirectory, c.mapDirectory);
  EXPECT_EQ(options.images, c.images);
}

// The rows establish several rules. Options after the command may come before or between images.
// --start and --map accept a separate value or "=value". "--" ends option parsing, so later dashed
// words are images. A lone "-" is an operand. -h or --help yields kHelp even where a missing image
// would be a usage error. Start 998 with two images numbers samples 998 and 999 and is accepted;
// start 1001 is accepted too, while the usage table rejects any run that reaches 1000.
const ValidCase kValidCases[] = {
    {"template", {"template", "a.jpg"}, Command::kTemplate, false, 1, "", {"a.jpg"}},
    {"quiet_template",
     {"--quiet", "template", "a.jpg"},
     Command::kTemplate,
     true,
     1,
     "",
     {"a.jpg"}},
    {"register_from_one",
     {"register", "a.jpg", "b.jpg"},
     Command::kRegister,
     false,
     1,
     "",
     {"a.jpg", "b.jpg"}},
    {"register_start",
     {"register", "--start", "4", "a.jpg"},
     Command::kRegister,
     false,
     4,
     "",
     {"a.jpg"}},
    {"register_start_equals",
     {"register", "--start=12", "a.jpg"},
     Command::kRegister,
     false,
     12,
     "",
     {"a.jpg"}},
    {"register_start_after_images",
     {"register", "a.jpg", "--start", "3", "b.jpg"},
     Command::kRegister,
     false,
     3,
     "",
     {"a.jpg", "b.jpg"}},
    {"register_up_to_999",
     {"register", "--start", "998", "a.jpg", "b.jpg"},
     Command::kRegister,
     false,
     998,
     "",
     {"a.jpg", "b.jpg"}},
    {"register_after_1000",
     {"register", "--start", "1001", "a.jpg"},
     Command::kRegister,
     false,
     1001,
     "",
     {"a.jpg"}},
    {"inspect",
     {"inspect", "a.jpg", "dir/b.png"},
     Command::kInspect,
     false,
     1,
     "",
     {"a.jpg", "dir/b.png"}},
    {"inspect_map",
     {"--quiet", "inspect", "--map", "maps", "a.jpg"},
     Command::kInspect,
     true,
     1,
     "maps",
     {"a.jpg"}},
    {"inspect_map_equals",
     {"inspect", "--map=out/maps", "a.jpg"},
     Command::kInspect,
     false,
     1,
     "out/maps",
     {"a.jpg"}},
    {"double_dash_ends_options",
     {"inspect", "--", "--map", "-x.jpg"},
     Command::kInspect,
     false,
     1,
     "",
     {"--map", "-x.jpg"}},
    {"lone_dash_is_an_image", {"inspect", "-"}, Command::kInspect, false, 1, "", {"-"}},
    {"help", {"--help"}, Command::kHelp, false, 1, "", {}},
    {"help_short", {"-h"}, Command::kHelp, false, 1, "", {}},
    {"version", {"--version"}, Command::kVersion, false, 1, "", {}},
    {"help_after_command", {"register", "--help"}, Command::kHelp, false, 1, "", {}},
    {"help_wins_over_missing_image", {"--quiet", "inspect", "-h"}, Command::kHelp, true, 1, "", {}},
};

// The lambda turns each label into the test name, so labels must be unique and contain only
// characters gtest accepts in names.
INSTANTIATE_TEST_SUITE_P(CommandLineOptions, ParseValid, ::testing::ValuesIn(kValidCases),
                         [](const auto& info) { return std::string(info.param.label); });

struct UsageCase {
  const char* label;
  Arguments arguments;
  // Matched as a substring, so a fragment such as "not '9999" matches however many digits follow.
  const char* messagePart;  // the message must say what is wrong
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.label; }

class ParseUsageError : public ::testing::TestWithParam<UsageCase> {};

// If parseCommandLine returns, FAIL records the failure and leaves the test body. An exception of
// any other type escapes the catch and gtest reports it as an error.
TEST_P(ParseUsageError, ThrowsSayingWhatIsWrong) {
  const UsageCase& c = GetParam();
  try {
    parseCommandLine(c.arguments);
    FAIL() << "no UsageError";
  } catch (const UsageError& error) {
    // The message is streamed too, so a mismatch shows the full text the parser produced.
    EXPECT_NE(std::string(error.what()).find(c.messagePart), std::string::npos) << error.what();
  }
}

// --quiet and -C are accepted only before the command; after it they are unknown options. A
// repeated option gives "twice". --start must be a whole positive number with nothing trailing.
// Start 999 with two images reaches sample 1000 and is refused with "inspection mode". Start
// 2147483647 with two images would need sample 2147483648, one past the largest 32-bit int, and is
// refused with "beyond". --min-score outside 0..1 or in exponent form is refused. --jobs accepts 1
// to 64. --map and --overlay refuse two images whose output names share a stem.
const UsageCase kUsageCases[] = {
    {"nothing", {}, "no command"},
    {"only_quiet", {"--quiet"}, "no command"},
    {"unknown_command", {"judge", "a.jpg"}, "unknown command 'judge'"},
    {"unknown_global_option", {"--verbose", "inspect", "a.jpg"}, "unknown option '--verbose'"},
    {"quiet_after_command", {"inspect", "--quiet", "a.jpg"}, "unknown option '--quiet'"},
    {"template_without_image", {"template"}, "template needs an image"},
    {"template_two_images", {"template", "a.jpg", "b.jpg"}, "exactly one image"},
    {"template_with_start", {"template", "--start", "2", "a.jpg"}, "for template"},
    {"register_without_image", {"register", "--start", "2"}, "register needs an image"},
    {"register_start_zero", {"register", "--start", "0", "a.jpg"}, "not '0'"},
    {"register_start_negative", {"register", "--start", "-3", "a.jpg"}, "not '-3'"},
    {"register_start_text", {"register", "--start", "two", "a.jpg"}, "not 'two'"},
    {"register_start_trailing", {"register", "--start=3x", "a.jpg"}, "not '3x'"},
    {"register_start_overflow", {"register", "--start", "99999999999", "a.jpg"}, "not '9999"},
    {"register_start_missing_value", {"register", "--start"}, "--start needs a value"},
    {"register_start_twice", {"register", "--start", "2", "--start", "3", "a.jpg"}, "twice"},
    {"register_onto_1000", {"register", "--start", "1000", "a.jpg"}, "inspection mode"},
    {"register_across_1000", {"register", "--start", "999", "a.jpg", "b.jpg"}, "inspection mode"},
    {"register_beyond_int", {"register", "--start", "2147483647", "a.jpg", "b.jpg"}, "beyond"},
    {"register_with_map", {"register", "--map", "m", "a.jpg"}, "for register"},
    {"inspect_without_image", {"inspect", "--map", "maps"}, "inspect needs an image"},
    {"inspect_map_empty", {"inspect", "--map=", "a.jpg"}, "--map needs a directory"},
    {"inspect_map_twice", {"inspect", "--map", "a", "--map", "b", "x.jpg"}, "twice"},
    {"inspect_same_stem", {"inspect", "--map", "m", "a/x.jpg", "b/x.png"}, "x_defects.png"},
    {"overlay_same_stem", {"inspect", "--overlay", "o", "a/x.jpg", "b/x.png"}, "x_overlay.png"},
    {"overlay_empty", {"inspect", "--overlay=", "a.jpg"}, "--overlay needs a directory"},
    {"new_with_start", {"register", "--new", "--start", "3", "a.jpg"}, "give one of them"},
    {"min_score_above_one", {"register", "--min-score", "1.5", "a.jpg"}, "not '1.5'"},
    {"min_score_negative", {"inspect", "--min-score", "-0.1", "a.jpg"}, "not '-0.1'"},
    {"min_score_text", {"inspect", "--min-score=high", "a.jpg"}, "not 'high'"},
    {"min_score_exponent", {"inspect", "--min-score", "1e-1", "a.jpg"}, "not '1e-1'"},
    {"max_ratio_for_register", {"register", "--max-ratio", "0.1", "a.jpg"}, "for register"},
    {"max_ratio_twice", {"inspect", "--max-ratio", "0.1", "--max-ratio=0.2", "a.jpg"}, "twice"},
    {"max_ratio_missing_value", {"inspect", "a.jpg", "--max-ratio"}, "--max-ratio needs a value"},
    {"format_unknown", {"inspect", "--format", "xml", "a.jpg"}, "tsv, csv or json, not 'xml'"},
    {"format_of_status", {"status", "--format", "csv"}, "text or json, not 'csv'"},
    {"format_for_template", {"template", "--format", "json", "a.jpg"}, "for template"},
    {"new_for_inspect", {"inspect", "--new", "a.jpg"}, "for inspect"},
    {"status_with_image", {"status", "a.jpg"}, "status takes no image"},
    {"directory_after_command", {"inspect", "-C", "w", "a.jpg"}, "unknown option '-C'"},
    {"directory_missing", {"--quiet", "-C"}, "-C needs a directory"},
    {"directory_twice", {"-C", "a", "-C", "b", "status"}, "-C given twice"},
    {"inspect_no_jobs", {"inspect", "--jobs", "0", "a.jpg"}, "--jobs needs a number"},
    {"inspect_jobs_text", {"inspect", "--jobs=two", "a.jpg"}, "not 'two'"},
    {"inspect_jobs_huge", {"inspect", "--jobs", "99999999999", "a.jpg"}, "from 1 to 64"},
    {"inspect_jobs_twice", {"inspect", "--jobs", "1", "--jobs", "2", "a.jpg"}, "twice"},
    {"register_with_jobs", {"register", "--jobs", "2", "a.jpg"}, "for register"},
};

INSTANTIATE_TEST_SUITE_P(CommandLineOptions, ParseUsageError, ::testing::ValuesIn(kUsageCases),
                         [](const auto& info) { return std::string(info.param.label); });

// The options beyond the historical ones, each with what it must set.
struct OptionCase {
  const char* label;
  Arguments arguments;
  // Predicate over the parsed options, so each row can check just the fields its option must set.
  std::function<bool(const CommandLineOptions&)> holds;
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.label; }

class ParseOption : public ::testing::TestWithParam<OptionCase> {};

TEST_P(ParseOption, SetsWhatItSays) {
  // A single EXPECT_TRUE: on failure only the case label says which predicate did not hold.
  EXPECT_TRUE(GetParam().holds(parseCommandLine(GetParam().arguments)));
}

// These rows cover defaults and options outside the first table. --start 1 sets startGiven even
// though 1 is also the default, so the parser records that the option was given separately from
// its value. --max-ratio is optional and stays empty when absent. -C works before or after
// --quiet, and also in the attached form "-Cline". --version wins even with junk after it. "-"
// with start 999 passes parsing because the list is not known until it is read.
const OptionCase kOptionCases[] = {
    {"register_defaults",
     {"register", "a.jpg"},
     [](const CommandLineOptions& o) {
       return !o.startGiven && !o.newModel && o.minScore == kDefaultMinScore &&
              o.workingDirectory.empty() && o.format == OutputFormat::kTsv;
     }},
    {"register_new",
     {"register", "--new", "a.jpg"},
     [](const CommandLineOptions& o) { return o.newModel && o.firstSample == 1; }},
    {"register_start_given",
     {"register", "--start", "1", "a.jpg"},
     [](const CommandLineOptions& o) { return o.startGiven && o.firstSample == 1; }},
    {"register_min_score_off",
     {"register", "--min-score", "0", "a.jpg"},
     [](const CommandLineOptions& o) { return o.minScore == 0.0; }},
    {"inspect_verdicts",
     {"inspect", "--max-ratio=0.005", "--min-score", "0.95", "a.jpg"},
     [](const CommandLineOptions& o) { return o.maxRatio == 0.005 && o.minScore == 0.95; }},
    {"inspect_no_verdicts",
     {"inspect", "a.jpg"},
     [](const CommandLineOptions& o) { return !o.maxRatio.has_value(); }},
    {"inspect_json_overlay",
     {"inspect", "--format", "json", "--overlay", "ov", "a.jpg"},
     [](const CommandLineOptions& o) {
       return o.format == OutputFormat::kJson && o.overlayDirectory == "ov";
     }},
    {"inspect_csv",
     {"inspect", "--format=csv", "a.jpg"},
     [](const CommandLineOptions& o) { return o.format == OutputFormat::kCsv; }},
    {"status_text",
     {"status"},
     [](const CommandLineOptions& o) { return o.command == Command::kStatus && o.images.empty(); }},
    {"status_json",
     {"status", "--format", "json"},
     [](const CommandLineOptions& o) { return o.format == OutputFormat::kJson; }},
    {"directory_then_quiet",
     {"-C", "line/work", "--quiet", "status"},
     [](const CommandLineOptions& o) { return o.quiet && o.workingDirectory == "line/work"; }},
    {"quiet_then_attached_directory",
     {"--quiet", "-Cline", "inspect", "a.jpg"},
     [](const CommandLineOptions& o) { return o.quiet && o.workingDirectory == "line"; }},
    {"version",
     {"--version"},
     [](const CommandLineOptions& o) { return o.command == Command::kVersion; }},
    {"version_after_quiet",
     {"--quiet", "--version", "junk"},
     [](const CommandLineOptions& o) { return o.command == Command::kVersion; }},
    {"stdin_list",
     {"register", "--start", "999", "-"},
     [](const CommandLineOptions& o) { return readsPicturesFromInput(o); }},
};

INSTANTIATE_TEST_SUITE_P(CommandLineOptions, ParseOption, ::testing::ValuesIn(kOptionCases),
                         [](const auto& info) { return std::string(info.param.label); });

// The list from standard input is checked like one on the command line.
TEST(CommandLineOptions, ReadListIsCheckedAgain) {
  // Parsing accepts "-" with --start 999. Once the list is filled in with two images,
  // checkPictureList must reject the run that would register sample 1000, just as for named
  // images.
  CommandLineOptions options = parseCommandLine({"register", "--start", "999", "-"});
  options.images = {"a.jpg", "b.jpg"};
  EXPECT_THROW(checkPictureList(options), UsageError);
  // With --map, two read paths with stem "x" would write the same map file, so the re-check must
  // refuse them too.
  options = parseCommandLine({"inspect", "--map", "m", "-"});
  options.images = {"a/x.jpg", "b/x.jpg"};
  EXPECT_THROW(checkPictureList(options), UsageError);
}

TEST(CommandLineOptions, HelpNamesEveryOptionAndExitStatus) {
  const std::string help = usageText();
  // Each fragment must appear verbatim: every option with its placeholder, the status form, the
  // "-" operand and the exit statuses 0 to 3.
  for (const char* part :
       {"--quiet", "-C DIR", "--help", "--version", "--start N", "--new", "--min-score S",
        "--map DIR", "--overlay DIR", "--max-ratio R", "--format tsv|csv|json",
        "status [--format text|json]", "'-'", "0 success", "1 error", "2 bad usage", "3 inspect"}) {
    EXPECT_NE(help.find(part), std::string::npos) << part;
  }
}

TEST(CommandLineOptions, JobsDefaultToOnePerCoreAndTakeBothSpellings) {
  // jobs stays 0 when --jobs is absent, which the test name reads as one job per core.
  EXPECT_EQ(parseCommandLine({"inspect", "a.jpg"}).jobs, 0);
  const CommandLineOptions spaced = parseCommandLine({"inspect", "--jobs", "2", "a.jpg", "b.jpg"});
  EXPECT_EQ(spaced.jobs, 2);
  // The value after --jobs is consumed as the option's value, not taken as an image.
  EXPECT_EQ(spaced.images, (Arguments{"a.jpg", "b.jpg"}));
  EXPECT_EQ(parseCommandLine({"inspect", "--map", "m", "--jobs=64", "a.jpg"}).jobs, 64);
}

TEST(CommandLineOptions, SameStemIsFineWithoutMaps) {
  // Without --map or --overlay no per-image file is written, so two images with stem x are
  // accepted.
  EXPECT_EQ(parseCommandLine({"inspect", "a/x.jpg", "b/x.png"}).images.size(), 2u);
}

}  // namespace
}  // namespace tallen
