#pragma once

#include "demo/generator/evaluation_set.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace demo {

// What the generator's evaluation mode was asked for.
struct EvaluationOptions {
  std::filesystem::path dir;
  std::vector<EvaluationProduct> products;
  EvaluationCounts counts;
  std::uint64_t seed = 1;
};

// The largest count of one class, so that a slip of the keyboard cannot fill the disk.
constexpr int kMaxEvaluationCount = 9999;

// Reads the generator's arguments (without the program name) in evaluation mode: --evaluation
// DIR, with --small, --product NAME, --count-model N, --count-good N, --count-bad N and --seed S
// in any order; a count given beside --small wins. Throws std::invalid_argument with a message
// that names the argument and says what is accepted.
EvaluationOptions parseEvaluationOptions(const std::vector<std::string>& arguments);

// The generator's --help text.
std::string generatorUsage();

}  // namespace demo
