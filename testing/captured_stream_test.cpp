/*
 * Checks that writes through the stream and through its descriptor come out in order, and that
 * reading in between does not disturb later writes.
 */
#include "testing/captured_stream.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace kit::testing {
namespace {

TEST(CapturedStream, ReadsBackWhatTheStreamAndItsDescriptorGotAndWritingGoesOnAtTheEnd) {
  const CapturedStream captured;
  EXPECT_EQ(captured.text(), "");
  EXPECT_TRUE(captured.lines().empty());

  std::fputs("first\n", captured.file());
  EXPECT_EQ(captured.text(), "first\n");
  std::fputs("second", captured.file());
  // Flushed before the descriptor write so that second lands ahead of third in the file.
  std::fflush(captured.file());
  ASSERT_EQ(::write(::fileno(captured.file()), "\nthird\n", 7), 7);
  std::fputs("fourth", captured.file());
  EXPECT_EQ(captured.text(), "first\nsecond\nthird\nfourth");
  EXPECT_EQ(captured.lines(), (std::vector<std::string>{"first", "second", "third", "fourth"}));
}

}  // namespace
}  // namespace kit::testing
