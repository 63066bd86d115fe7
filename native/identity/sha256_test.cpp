#include "identity/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace mirrant {
namespace {

std::string hex_of(const Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (auto byte : digest) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

TEST(Sha256, KnownVectors) {
  const std::pair<std::string, const char*> cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& [input, expected] : cases) {
    auto digest = sha256(std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(hex_of(*digest), expected) << input.size();
  }
}

}  // namespace
}  // namespace mirrant
