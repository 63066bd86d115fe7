/*
 * Decodes UTF-8 strictly into code points and joins UTF-16 units into characters. The whole-text
 * function repeats the single-step decoder, which advances the shared index only on success.
 */
#include "input/utf8.h"

namespace mirrant {

std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& index) {
  if (index >= text.size()) return std::nullopt;
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  unsigned char lead = byte(index);
  std::size_t length = 0;
  char32_t value = 0;
  // Smallest value that needs this length; C0 AF decodes to 0x2F, below 0x80, and is refused as
  // overlong.
  char32_t least = 0;
  if (lead < 0x80) {
    ++index;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, least = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() - index < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    unsigned char next = byte(index + i);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: E2 82 AC gives 0x2, 0x82, then 0x20AC.
    value = (value << 6) | (next & 0x3F);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  index += length;
  return value;
}

std::optional<std::vector<char32_t>> code_points_of(std::string_view text) {
  std::vector<char32_t> points;
  for (std::size_t i = 0; i < text.size();) {
    auto point = decode_utf8(text, i);
    if (!point) return std::nullopt;
    points.push_back(*point);
  }
  return points;
}

std::optional<char32_t> Utf16Joiner::press(char16_t unit) {
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    pending_high_ = unit;
    return std::nullopt;
  }
  const auto high = pending_high_;
  // Cleared whatever the unit is, so a high half followed by an ordinary unit is dropped.
  pending_high_.reset();
  if (unit < 0xDC00 || unit > 0xDFFF) return unit;
  if (!high) return std::nullopt;
  // D83D then DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
  return 0x10000 + ((static_cast<char32_t>(*high) - 0xD800) << 10) + (unit - 0xDC00);
}

}  // namespace mirrant
