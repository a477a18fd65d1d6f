/*
 * Checks parseEvaluationOptions on argument lists that must be accepted, comparing every field of
 * the result, and on lists that must be refused, by a fragment of the error message. Each case's
 * name becomes its test name through the last argument of INSTANTIATE_TEST_SUITE_P. A last test
 * checks the help text for both usage forms and the mask suffix.
 */
#include "demo/generator/evaluation_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace demo {
namespace {

struct AcceptedCase {
  const char* name;
  std::vector<std::string> arguments;
  std::vector<EvaluationProduct> products;
  EvaluationCounts counts;
  std::uint64_t seed;
};

class AcceptedArguments : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(AcceptedArguments, GiveTheseOptions) {
  const AcceptedCase& c = GetParam();
  const EvaluationOptions options = parseEvaluationOptions(c.arguments);
  // Every accepted case uses "out" as its folder, so the folder is not part of the case.
  EXPECT_EQ(options.dir, std::filesystem::path("out"));
  EXPECT_EQ(options.products, c.products);
  EXPECT_EQ(options.counts.model, c.counts.model);
  EXPECT_EQ(options.counts.good, c.counts.good);
  EXPECT_EQ(options.counts.bad, c.counts.bad);
  EXPECT_EQ(options.seed, c.seed);
}

const std::vector<EvaluationProduct> kBoth{EvaluationProduct::kPlate, EvaluationProduct::kBar};

// Covers the defaults, --small alone, a count placed before --small, and one product with every
// count and the seed at their bounds: a count of 0, the 9999 maximum and UINT64_MAX.
INSTANTIATE_TEST_SUITE_P(
    EvaluationOptions, AcceptedArguments,
    ::testing::Values(
        AcceptedCase{"defaults", {"--evaluation", "out"}, kBoth, {25, 100, 150}, 1},
        AcceptedCase{"small", {"--evaluation", "out", "--small"}, kBoth, {5, 5, 10}, 1},
        // A count beside --small wins, wherever it stands.
        AcceptedCase{"count_before_small",
                     {"--count-good", "7", "--small", "--evaluation", "out"},
                     kBoth,
                     {5, 7, 10},
                     1},
        AcceptedCase{"one_product_all_counts",
                     {"--evaluation", "out", "--product", "bar", "--count-model", "0",
                      "--count-good", "9999", "--count-bad", "3", "--seed", "18446744073709551615"},
                     {EvaluationProduct::kBar},
                     {0, 9999, 3},
                     18446744073709551615ULL}),
    [](const ::testing::TestParamInfo<AcceptedCase>& info) { return info.param.name; });

struct RefusedCase {
  const char* name;
  std::vector<std::string> arguments;
  const char* message;  // part of what the user is told
};

class RefusedArguments : public ::testing::TestWithParam<RefusedCase> {};

// Only std::invalid_argument is caught, so any other exception fails the test. FAIL marks a list
// that was accepted.
TEST_P(RefusedArguments, SayWhatIsWrong) {
  try {
    parseEvaluationOptions(GetParam().arguments);
    FAIL() << "accepted";
  } catch (const std::invalid_argument& error) {
    // A substring match, so the message may carry more text than the case names.
    EXPECT_NE(std::string(error.what()).find(GetParam().message), std::string::npos)
        << error.what();
  }
}

// Covers a missing folder, an option at the end with no value, an empty folder, an unknown option
// and an unknown product. It also checks counts that are negative, one past 9999 or not all
// digits, and a seed one past 64 bits.
INSTANTIATE_TEST_SUITE_P(
    EvaluationOptions, RefusedArguments,
    ::testing::Values(
        RefusedCase{"no_folder", {"--small"}, "--evaluation DIR is missing"},
        RefusedCase{"folder_without_value", {"--evaluation"}, "--evaluation needs a value"},
        RefusedCase{"empty_folder", {"--evaluation", ""}, "--evaluation needs a folder"},
        RefusedCase{
            "unknown_option", {"--evaluation", "out", "--fast"}, "unknown argument '--fast'"},
        RefusedCase{
            "unknown_product", {"--evaluation", "out", "--product", "gear"}, "choose plate or bar"},
        RefusedCase{"negative_count",
                    {"--evaluation", "out", "--count-bad", "-1"},
                    "--count-bad needs a whole number from 0 to 9999, not '-1'"},
        RefusedCase{"count_too_large",
                    {"--evaluation", "out", "--count-good", "10000"},
                    "--count-good needs a whole number from 0 to 9999"},
        RefusedCase{"count_with_letters", {"--evaluation", "out", "--count-model", "5x"}, "'5x'"},
        RefusedCase{"seed_past_64_bits",
                    {"--evaluation", "out", "--seed", "18446744073709551616"},
                    "--seed needs a whole number"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

// The help text must name both command forms and the _mask.png suffix users need in order to skip
// mask files.
TEST(EvaluationOptions, UsageNamesBothFormsAndTheMaskSuffix) {
  const std::string usage = generatorUsage();
  EXPECT_NE(usage.find("PICTURE_DIR WORKING_DIR"), std::string::npos);
  EXPECT_NE(usage.find("--evaluation DIR"), std::string::npos);
  EXPECT_NE(usage.find("_mask.png"), std::string::npos);
}

}  // namespace
}  // namespace demo
