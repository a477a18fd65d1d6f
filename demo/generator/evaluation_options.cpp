/*
 * Turns the generator's command-line words into EvaluationOptions and holds its help text. The
 * parser reads each option, and the value after it where one is needed, in one pass. It remembers
 * --small and the three counts separately, then settles them after the loop. Every refusal throws
 * std::invalid_argument with a message naming the option.
 */
#include "demo/generator/evaluation_options.h"

#include <optional>
#include <stdexcept>

namespace demo {
namespace {

// Parses an unsigned decimal in [0, largest]. There is no sign, no spaces and no empty text. Any
// failure throws the same message, which names the option and quotes the text.
std::uint64_t parseNumber(const std::string& option, const std::string& text,
                          std::uint64_t largest) {
  const std::string problem = option + " needs a whole number from 0 to " +
                              std::to_string(largest) + ", not '" + text + "'";
  // No accepted value has more than 20 digits, the length of UINT64_MAX. Longer text is refused
  // before the loop.
  if (text.empty() || text.size() > 20) throw std::invalid_argument(problem);
  std::uint64_t value = 0;
  for (char digit : text) {
    // A leading '-' or '+' fails here, so "-1" is refused rather than wrapped.
    if (digit < '0' || digit > '9') throw std::invalid_argument(problem);
    const std::uint64_t next = static_cast<std::uint64_t>(digit - '0');
    // Refuses a digit that would take value·10 + next past largest, without computing that
    // overflowing product. With largest 9999 and text "10000", value is 1000 at the last digit and
    // (9999 − 0) / 10 is 999, so it throws. "9999" passes with 999 ≤ 999.
    if (value > (largest - next) / 10) throw std::invalid_argument(problem);
    value = value * 10 + next;
  }
  return value;
}

}  // namespace

EvaluationOptions parseEvaluationOptions(const std::vector<std::string>& arguments) {
  EvaluationOptions options;
  // --small and the counts are only recorded in the loop. This lets an explicit count win over
  // --small wherever the two stand.
  bool small = false;
  std::optional<int> model;
  std::optional<int> good;
  std::optional<int> bad;
  bool haveDir = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& option = arguments[i];
    if (option == "--small") {
      small = true;
      continue;
    }
    // Any other word is refused here, before a value is taken. So an unknown option is reported as
    // unknown, not as lacking a value.
    if (option != "--evaluation" && option != "--product" && option != "--count-model" &&
        option != "--count-good" && option != "--count-bad" && option != "--seed") {
      throw std::invalid_argument("unknown argument '" + option + "'; see --help");
    }
    if (i + 1 == arguments.size()) throw std::invalid_argument(option + " needs a value");
    // Takes the next word as this option's value even if it starts with "--". When an option is
    // repeated, the last value wins.
    const std::string& value = arguments[++i];
    const auto count = [&] {
      // The bound of 9999 keeps the result within int.
      return static_cast<int>(parseNumber(option, value, kMaxEvaluationCount));
    };
    if (option == "--evaluation") {
      if (value.empty()) throw std::invalid_argument("--evaluation needs a folder");
      options.dir = value;
      haveDir = true;
    } else if (option == "--product") {
      const std::optional<EvaluationProduct> product = productNamed(value);
      if (!product) {
        throw std::invalid_argument("unknown product '" + value + "'; choose plate or bar");
      }
      options.products = {*product};
    } else if (option == "--count-model") {
      model = count();
    } else if (option == "--count-good") {
      good = count();
    } else if (option == "--count-bad") {
      bad = count();
    } else {
      // Only --seed is left here. It accepts the full 64-bit range.
      options.seed = parseNumber(option, value, UINT64_MAX);
    }
  }
  if (!haveDir) throw std::invalid_argument("--evaluation DIR is missing; see --help");
  // Without --product, every product is generated.
  if (options.products.empty()) options.products = allEvaluationProducts();
  // --small replaces the default counts first. Then any count given explicitly replaces its own
  // class.
  if (small) options.counts = smallEvaluationCounts();
  options.counts.model = model.value_or(options.counts.model);
  options.counts.good = good.value_or(options.counts.good);
  options.counts.bad = bad.value_or(options.counts.bad);
  return options;
}

// The text states the default counts and the --small counts itself, rather than reading them from
// EvaluationCounts, so a change to either must be repeated here.
std::string generatorUsage() {
  return R"(usage: tallen_demo_generator PICTURE_DIR WORKING_DIR
       tallen_demo_generator --evaluation DIR [--small] [--product plate|bar]
                             [--count-model N] [--count-good N] [--count-bad N] [--seed S]

The first form writes the demo's pictures: good_1 .. good_8, check_good_1, check_good_2,
check_scratch, check_missing_hole and check_blob (.jpg) into PICTURE_DIR, creates WORKING_DIR
and writes the template size to param.csv one level above it.

The second form writes an evaluation set of realistic photographs (640x480: sensor noise,
light drift within 4 %, some defocus, JPEG quality 90 to 95, poses within 10 degrees and
40 pixels) for each product, into DIR/<product>/:
  param.csv                      template size; make a working folder DIR/<product>/work
  pictures.csv                   one line per picture: picture,mask,role,defect,angle,shift_x,
                                 shift_y,light,defocus,jpeg_quality,defect_pixels
  model/good_NN.jpg              pictures to register, the template from the first
  good/good_NNN.jpg              good pictures to inspect
  bad/<kind>/<kind>_NN.jpg       defective pictures to inspect, kind scratch, spot, missing,
                                 stain or chip (taken in turn)
  bad/<kind>/<kind>_NN_mask.png  beside each, its defect mask: white where the defect is, in the
                                 picture's own pixels. Collect pictures as *.jpg, or skip names
                                 ending in _mask.png.
Products: plate (upright, not point-symmetric) and bar (lying lengthwise); both unless
--product names one. Counts: 25 model, 100 good and 150 bad pictures per product, or 5, 5 and
10 with --small; --count-model, --count-good and --count-bad set them (a count beside --small
wins). --seed S (default 1): the same seed gives the same files. An existing DIR/<product> that
is not empty is refused, never written over.
)";
}

}  // namespace demo
