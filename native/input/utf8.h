#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace mirrant {

// Reads the code point starting at `index` and moves `index` past it.
// Nothing for malformed, overlong or surrogate sequences; `index` then stays.
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& index);

// The code points of valid UTF-8 text; nothing when any sequence is malformed.
std::optional<std::vector<char32_t>> code_points_of(std::string_view text);

// Typed text arrives as UTF-16 units, one key press each: a surrogate pair is
// one character, complete when its second half goes down. A low half with
// no high one before it is dropped.
class Utf16Joiner {
 public:
  std::optional<char32_t> press(char16_t unit);

 private:
  std::optional<char16_t> pending_high_;
};

}  // namespace mirrant
