#pragma once

#include "overlay/stroke_set.h"

#include <cstdint>
#include <span>
#include <vector>

namespace mirrant {

// Thinner lines are hard to see on a full-size screen.
inline constexpr double kMinLinePixels = 3.0;

struct PixelRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// The strokes' picture over the smallest desktop rectangle that holds them.
// `pixels` are premultiplied 0xAARRGGBB, row by row, `rect.width` per row;
// 0 is fully transparent.
struct StrokeRaster {
  PixelRect rect;
  std::vector<std::uint32_t> pixels;

  bool empty() const { return rect.empty(); }
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * rect.width + x]; }
};

// Draws the strokes, in order, onto a desktop of `desktop_width` x
// `desktop_height` pixels: a point at fraction f lands on pixel
// f * (extent - 1), as the pointer does. Lines have round ends and joins.
StrokeRaster rasterize_strokes(std::span<const VisibleStroke> strokes, int desktop_width, int desktop_height);

// The painted pixels as horizontal runs, one rectangle per run, relative to
// the raster's own corner: what a window shaped to the strokes keeps.
std::vector<PixelRect> painted_runs(const StrokeRaster& raster);

}  // namespace mirrant
