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

}  // namespace mirrant
