#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace mirrant {

// The page keeps the 100 most recent earlier strokes beside the newest; the
// host's screen shows the same ones.
inline constexpr std::size_t kMaxOverlayStrokes = 101;
// Bounds one stroke's size on the wire and its drawing time; the page thins
// longer strokes before it hands them over.
inline constexpr std::size_t kMaxStrokePoints = 2048;
// Wider than any drawing tool offers.
inline constexpr double kMaxStrokeWidth = 64.0;

struct StrokeColor {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  friend bool operator==(const StrokeColor&, const StrokeColor&) = default;
};

// A position as fractions (0..1) of the whole virtual desktop, as the input
// injector reads pointer positions.
struct DesktopPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const DesktopPoint&, const DesktopPoint&) = default;
};

struct OverlayStroke {
  StrokeColor color;
  // In desktop pixels.
  double width = 0;
  std::vector<DesktopPoint> points;
  // Stays until cleared instead of fading away.
  bool keep = false;
};

// The `stroke` argument of `show_annotation_stroke`: {color: "#rrggbb",
// width: number in (0, 64], points: [[x, y], ...] with 2 to 2048 pairs inside
// 0..1, keep: boolean (absent: false)}. Returns the stroke or why it is
// refused.
std::variant<OverlayStroke, std::string> decode_overlay_stroke(const nlohmann::json& value);

}  // namespace mirrant
