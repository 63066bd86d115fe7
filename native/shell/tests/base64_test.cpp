/*
 * Checks base64_encode against known pairs: inputs of zero to six bytes cover both padding
 * lengths, and two binary inputs, one ending in a NUL, reach the characters / and +.
 */
#include "base64.h"

#include <gtest/gtest.h>

namespace mirrant {
namespace {

TEST(base64_encode, MatchesTheStandardAlphabetAndPadding) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string_view("\xff\xfe\x00", 3), "//4A"},
      {std::string_view("\xfb\xef", 2), "++8="},
  };
  for (const auto& [input, output] : cases) EXPECT_EQ(base64_encode(input), output);
}

}  // namespace
}  // namespace mirrant
