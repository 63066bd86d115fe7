/*
 * Paints strokes into a premultiplied pixel buffer just large enough to hold them, and splits such
 * a buffer into runs of painted pixels. rasterize_strokes goes over the strokes twice: first it
 * unites their bounds into the raster's rectangle, then it finds the pixels each one covers and
 * blends them over what the earlier ones left. Both passes must take their boxes from bounds_of,
 * because the second writes at offsets into the united rectangle without checking them.
 */
#include "overlay/stroke_raster.h"

#include <algorithm>
#include <cmath>

namespace mirrant {
namespace {

struct Point {
  double x;
  double y;
};

// A width of 0.5 is raised to 3 and gives a radius of 1.5; a width of 4 gives 2.
double line_radius(const OverlayStroke& stroke) {
  return std::max(stroke.width, kMinLinePixels) / 2.0;
}

// Scaling by extent - 1 puts fraction 1 on the last pixel instead of one past it: on a width of
// 101, 0.9 lands on 90 and 1 on 100.
Point to_pixels(const DesktopPoint& point, int width, int height) {
  return {point.x * (width - 1), point.y * (height - 1)};
}

// Pixels whose centre lies within `radius` of the segment a-b.
bool near_segment(double px, double py, Point a, Point b, double radius) {
  double dx = b.x - a.x, dy = b.y - a.y;
  double length_squared = dx * dx + dy * dy;
  // t is the place along a-b nearest to the pixel, 0 at a and 1 at b. Two equal points have no
  // direction, so t stays 0, which avoids dividing by zero and paints a dot around a.
  double t = length_squared > 0 ? ((px - a.x) * dx + (py - a.y) * dy) / length_squared : 0;
  // Past either end the distance is measured to the end point itself, which is what makes ends and
  // joins round.
  t = std::clamp(t, 0.0, 1.0);
  double ex = a.x + t * dx - px, ey = a.y + t * dy - py;
  return ex * ex + ey * ey <= radius * radius;
}

PixelRect bounds_of(const OverlayStroke& stroke, int width, int height) {
  double radius = line_radius(stroke);
  // These start beyond the opposite edges, so that the first point on the desktop replaces all
  // four.
  double left = width, top = height, right = -1, bottom = -1;
  for (const DesktopPoint& point : stroke.points) {
    Point p = to_pixels(point, width, height);
    left = std::min(left, p.x);
    top = std::min(top, p.y);
    right = std::max(right, p.x);
    bottom = std::max(bottom, p.y);
  }
  // Rounding outwards keeps partly reached pixels in the box, and the limits clip it to the
  // desktop. Points from x = 10 to 90 with radius 2 give 8 to 92, both included, hence a width of
  // 85.
  int x0 = std::max(0, static_cast<int>(std::floor(left - radius)));
  int y0 = std::max(0, static_cast<int>(std::floor(top - radius)));
  int x1 = std::min(width - 1, static_cast<int>(std::ceil(right + radius)));
  int y1 = std::min(height - 1, static_cast<int>(std::ceil(bottom + radius)));
  if (x1 < x0 || y1 < y0) return {};
  return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

PixelRect united(const PixelRect& a, const PixelRect& b) {
  // An empty rectangle sits at (0, 0), so uniting with it would stretch the result to the
  // desktop's corner.
  if (a.empty()) return b;
  if (b.empty()) return a;
  int left = std::min(a.left, b.left), top = std::min(a.top, b.top);
  int right = std::max(a.left + a.width, b.left + b.width);
  int bottom = std::max(a.top + a.height, b.top + b.height);
  return {left, top, right - left, bottom - top};
}

// Which pixels of `box` one stroke covers. Covered once however many of its
// segments overlap there, so a translucent stroke has an even tone.
std::vector<bool> coverage(const OverlayStroke& stroke, const PixelRect& box, int width, int height) {
  std::vector<bool> covered(static_cast<std::size_t>(box.width) * box.height, false);
  double radius = line_radius(stroke);
  for (std::size_t i = 0; i + 1 < stroke.points.size(); ++i) {
    Point a = to_pixels(stroke.points[i], width, height);
    Point b = to_pixels(stroke.points[i + 1], width, height);
    // Only the part of the box around this segment is scanned, so a long stroke does not test
    // every pixel against every segment.
    int x0 = std::max(box.left, static_cast<int>(std::floor(std::min(a.x, b.x) - radius)));
    int x1 = std::min(box.left + box.width - 1, static_cast<int>(std::ceil(std::max(a.x, b.x) + radius)));
    int y0 = std::max(box.top, static_cast<int>(std::floor(std::min(a.y, b.y) - radius)));
    int y1 = std::min(box.top + box.height - 1, static_cast<int>(std::ceil(std::max(a.y, b.y) + radius)));
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        if (near_segment(x, y, a, b, radius)) {
          covered[static_cast<std::size_t>(y - box.top) * box.width + (x - box.left)] = true;
        }
      }
    }
  }
  return covered;
}

// Source-over of one premultiplied pixel onto another.
std::uint32_t over(std::uint32_t source, std::uint32_t destination) {
  std::uint32_t keep = 255 - (source >> 24);
  std::uint32_t result = 0;
  for (int shift = 0; shift <= 24; shift += 8) {
    std::uint32_t s = (source >> shift) & 0xFF, d = (destination >> shift) & 0xFF;
    // Adding 127 rounds the division to the nearest value. For 0x80008000 over 0xFFFF0000, keep is
    // 127 and red becomes (255 * 127 + 127) / 255 = 127, giving 0xFF7F8000.
    result |= std::min<std::uint32_t>(255, s + (d * keep + 127) / 255) << shift;
  }
  return result;
}

std::uint32_t premultiplied(const StrokeColor& color, double opacity) {
  auto scale = [opacity](std::uint8_t channel) {
    return static_cast<std::uint32_t>(std::lround(channel * opacity));
  };
  std::uint32_t alpha = static_cast<std::uint32_t>(std::lround(255 * opacity));
  return alpha << 24 | scale(color.red) << 16 | scale(color.green) << 8 | scale(color.blue);
}

}  // namespace

StrokeRaster rasterize_strokes(std::span<const VisibleStroke> strokes, int desktop_width,
                               int desktop_height) {
  StrokeRaster raster;
  if (desktop_width <= 0 || desktop_height <= 0) return raster;
  for (const VisibleStroke& shown : strokes) {
    raster.rect = united(raster.rect, bounds_of(*shown.stroke, desktop_width, desktop_height));
  }
  if (raster.empty()) return raster;
  raster.pixels.assign(static_cast<std::size_t>(raster.rect.width) * raster.rect.height, 0);

  for (const VisibleStroke& shown : strokes) {
    PixelRect box = bounds_of(*shown.stroke, desktop_width, desktop_height);
    if (box.empty()) continue;
    std::vector<bool> covered = coverage(*shown.stroke, box, desktop_width, desktop_height);
    std::uint32_t source = premultiplied(shown.stroke->color, std::clamp(shown.opacity, 0.0, 1.0));
    for (int y = 0; y < box.height; ++y) {
      for (int x = 0; x < box.width; ++x) {
        if (!covered[static_cast<std::size_t>(y) * box.width + x]) continue;
        // Moves from the stroke's box to the raster's rows: with box.top 20 and raster.rect.top 8,
        // row 3 of the box is row 15 of the raster.
        std::size_t at = static_cast<std::size_t>(y + box.top - raster.rect.top) * raster.rect.width +
                         (x + box.left - raster.rect.left);
        raster.pixels[at] = over(source, raster.pixels[at]);
      }
    }
  }
  return raster;
}

// Goes row by row from the top and left to right, so runs come out sorted. A row holding 0, c, c,
// 0, c gives one run at 1 of width 2 and one at 4 of width 1.
std::vector<PixelRect> painted_runs(const StrokeRaster& raster) {
  std::vector<PixelRect> runs;
  for (int y = 0; y < raster.rect.height; ++y) {
    int x = 0;
    while (x < raster.rect.width) {
      if (raster.at(x, y) == 0) {
        ++x;
        continue;
      }
      int start = x;
      while (x < raster.rect.width && raster.at(x, y) != 0) ++x;
      runs.push_back({start, y, x - start, 1});
    }
  }
  return runs;
}

}  // namespace mirrant
