#include "displays/display_source.h"

#include <algorithm>

namespace mirrant {
namespace {

std::uint32_t clamped_extent(std::int32_t low, std::int32_t high) {
  std::int64_t extent = static_cast<std::int64_t>(high) - low;
  return static_cast<std::uint32_t>(std::max<std::int64_t>(extent, 0));
}

void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

bool is_high_surrogate(char16_t unit) {
  return unit >= 0xD800 && unit < 0xDC00;
}
bool is_low_surrogate(char16_t unit) {
  return unit >= 0xDC00 && unit < 0xE000;
}

}  // namespace

std::string device_name_to_utf8(const char16_t* units, std::size_t count) {
  constexpr char32_t kReplacement = 0xFFFD;
  std::size_t length = std::find(units, units + count, u'\0') - units;
  std::string out;
  for (std::size_t i = 0; i < length; ++i) {
    char16_t unit = units[i];
    if (is_high_surrogate(unit) && i + 1 < length && is_low_surrogate(units[i + 1])) {
      char32_t pair = 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00);
      append_utf8(out, pair);
      ++i;
    } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

std::variant<std::vector<DisplayInfo>, CaptureError> enumerate_displays(DisplaySource& source) {
  auto reported = source.adapters();
  if (auto* error = std::get_if<CaptureError>(&reported)) return *error;
  std::vector<DisplayInfo> displays;
  for (const AdapterOutputs& outputs : std::get<std::vector<AdapterOutputs>>(reported)) {
    for (const auto& output : outputs) {
      if (!output) continue;
      const OutputRect& rect = output->rect;
      displays.push_back(DisplayInfo{
          .index = static_cast<std::uint32_t>(displays.size()),
          .name = output->name,
          .width = clamped_extent(rect.left, rect.right),
          .height = clamped_extent(rect.top, rect.bottom),
          .left = rect.left,
          .top = rect.top,
          .is_primary = rect.left == 0 && rect.top == 0,
      });
    }
  }
  return displays;
}

}  // namespace mirrant
