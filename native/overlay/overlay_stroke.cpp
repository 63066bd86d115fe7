/*
 * Checks a JSON value field by field and builds an OverlayStroke from it, stopping at the first
 * field that fails and returning a fixed text for it. The order is color, width, points, keep, so
 * a value with several faults reports only the earliest. Other keys are ignored.
 */
#include "overlay/overlay_stroke.h"

#include <cmath>
#include <optional>

namespace mirrant {
namespace {

using json = nlohmann::json;

// Both characters must be hex digits of either case: '3' and '8' give 3 * 16 + 8 = 56, while 'f'
// and 'g' give nullopt.
std::optional<std::uint8_t> hex_byte(char high, char low) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  int h = digit(high), l = digit(low);
  if (h < 0 || l < 0) return std::nullopt;
  return static_cast<std::uint8_t>(h * 16 + l);
}

std::optional<StrokeColor> parse_color(const std::string& text) {
  // Checked first, so that the indexes up to 6 below stay in range.
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  auto r = hex_byte(text[1], text[2]), g = hex_byte(text[3], text[4]), b = hex_byte(text[5], text[6]);
  if (!r || !g || !b) return std::nullopt;
  return StrokeColor{*r, *g, *b};
}

bool is_unit(const json& value) {
  // Strings and booleans stop here, before get<double>, which throws for a string.
  if (!value.is_number()) return false;
  double number = value.get<double>();
  return std::isfinite(number) && number >= 0 && number <= 1;
}

}  // namespace

std::variant<OverlayStroke, std::string> decode_overlay_stroke(const json& value) {
  if (!value.is_object()) return std::string("stroke must be a JSON object");
  OverlayStroke stroke;

  auto color = value.find("color");
  if (color == value.end() || !color->is_string()) return std::string("color must be a string");
  auto parsed = parse_color(color->get_ref<const std::string&>());
  if (!parsed) return std::string("color must be of the form #rrggbb");
  stroke.color = *parsed;

  auto width = value.find("width");
  if (width == value.end() || !width->is_number()) return std::string("width must be a number");
  stroke.width = width->get<double>();
  if (!std::isfinite(stroke.width) || stroke.width <= 0 || stroke.width > kMaxStrokeWidth) {
    return std::string("width must be greater than 0 and at most 64");
  }

  auto points = value.find("points");
  if (points == value.end() || !points->is_array()) return std::string("points must be an array");
  // The limits are also spelled out in the reason text, so a change to kMaxStrokePoints must be
  // made there too.
  if (points->size() < 2 || points->size() > kMaxStrokePoints) {
    return std::string("points must hold 2 to 2048 points");
  }
  stroke.points.reserve(points->size());
  for (const json& point : *points) {
    // The size is tested before the elements are read, because a const JSON array does not check
    // its index.
    if (!point.is_array() || point.size() != 2 || !is_unit(point[0]) || !is_unit(point[1])) {
      return std::string("each point must be [x, y] with both from 0 to 1");
    }
    stroke.points.push_back({point[0].get<double>(), point[1].get<double>()});
  }

  // An absent or null keep leaves the default, false.
  if (auto keep = value.find("keep"); keep != value.end() && !keep->is_null()) {
    if (!keep->is_boolean()) return std::string("keep must be a boolean");
    stroke.keep = keep->get<bool>();
  }
  return stroke;
}

}  // namespace mirrant
