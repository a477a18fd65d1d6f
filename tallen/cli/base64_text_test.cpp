#include "tallen/cli/base64_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tallen {
namespace {

// The RFC 4648 vectors cover every padding; 0xFF and NUL are the bytes a JSON string cannot keep.
TEST(Base64Text, EncodesTheStandardVectorsAndAnyByte) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
      {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("in/\xff\x00.jpg", 9), "aW4v/wAuanBn"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(base64Text(bytes), text) << text;
}

}  // namespace
}  // namespace tallen
