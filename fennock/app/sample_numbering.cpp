/*
 * Finds the highest sample number in a folder by parsing "good_<n>.jpg" names, and steps to the
 * next number, going back to 1 after kSamplesPerCycle. Names that do not fit exactly count as 0,
 * so they never raise the result.
 */
#include "fennock/app/sample_numbering.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fennock {

namespace {

constexpr char kPrefix[] = "good_";
constexpr char kSuffix[] = ".jpg";
constexpr std::size_t kPrefixLength = sizeof kPrefix - 1;
constexpr std::size_t kSuffixLength = sizeof kSuffix - 1;
// At most two digits: "good_100.jpg" is rejected before stoi, and so is any longer digit run that
// could overflow an int.
constexpr std::size_t kMaxDigits = 2;

// n of "good_<n>.jpg" for n in 1 .. kSamplesPerCycle; 0 for any other name.
int numberOf(const std::string& name) {
  if (name.size() <= kPrefixLength + kSuffixLength ||
      name.compare(0, kPrefixLength, kPrefix) != 0 ||
      name.compare(name.size() - kSuffixLength, kSuffixLength, kSuffix) != 0) {
    return 0;
  }
  const std::string digits =
      name.substr(kPrefixLength, name.size() - kPrefixLength - kSuffixLength);
  // A leading zero rejects "good_07.jpg" and "good_0.jpg"; "12" passes and gives 12 if it is at
  // most kSamplesPerCycle.
  if (digits.size() > kMaxDigits || digits[0] == '0' ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return 0;
  }
  const int number = std::stoi(digits);
  return number <= kSamplesPerCycle ? number : 0;
}

}  // namespace

int highestSampleNumber(const std::string& directory) {
  std::error_code error;
  // An empty name means the working directory; a missing or unreadable folder stops the loop,
  // which then returns 0.
  std::filesystem::directory_iterator it(directory.empty() ? "." : directory, error);
  int highest = 0;
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    highest = std::max(highest, numberOf(it->path().filename().string()));
  }
  return highest;
}

// Going past kSamplesPerCycle wraps back to 1 instead of counting on.
int nextSampleNumber(int number) { return number >= kSamplesPerCycle ? 1 : number + 1; }

}  // namespace fennock
