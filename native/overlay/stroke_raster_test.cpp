#include "overlay/stroke_raster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace mirrant {
namespace {

constexpr int kWidth = 101;
constexpr int kHeight = 51;

OverlayStroke line(DesktopPoint from, DesktopPoint to, double width = 4,
                   StrokeColor color = {0xef, 0x44, 0x44}) {
  return OverlayStroke{color, width, {from, to}, false};
}

std::uint32_t pixel_at(const StrokeRaster& raster, int desktop_x, int desktop_y) {
  int x = desktop_x - raster.rect.left, y = desktop_y - raster.rect.top;
  if (x < 0 || y < 0 || x >= raster.rect.width || y >= raster.rect.height) return 0;
  return raster.at(x, y);
}

TEST(RasterizeStrokes, PaintsTheColourAlongThePathAndNothingElse) {
  // From (10, 10) to (90, 10) in desktop pixels: the fraction maps to f * (extent - 1).
  OverlayStroke stroke = line({0.1, 0.2}, {0.9, 0.2});
  VisibleStroke shown[] = {{&stroke, 1.0}};
  StrokeRaster raster = rasterize_strokes(shown, kWidth, kHeight);

  // Round ends reach the radius beyond the end points, and no further.
  EXPECT_EQ(raster.rect, (PixelRect{8, 8, 85, 5}));
  for (int x = 8; x <= 92; ++x) EXPECT_EQ(pixel_at(raster, x, 10), 0xFFEF4444u) << x;
  for (int y : {8, 9, 11, 12}) EXPECT_EQ(pixel_at(raster, 50, y), 0xFFEF4444u) << y;
  // The corners of the box lie outside the round ends.
  EXPECT_EQ(pixel_at(raster, 8, 8), 0u);
  EXPECT_EQ(pixel_at(raster, 92, 12), 0u);
}

TEST(RasterizeStrokes, ThinStrokesStillShowAndTranslucentOnesBlendOnce) {
  // A zig-zag over itself: each covered pixel is painted once at the stroke's opacity.
  OverlayStroke thin{{0, 0, 0xff}, 0.5, {{0.2, 0.5}, {0.8, 0.5}, {0.2, 0.5}}, false};
  VisibleStroke shown[] = {{&thin, 0.5}};
  StrokeRaster raster = rasterize_strokes(shown, kWidth, kHeight);
  // 0.5 px is below the least width, so the line is that wide instead.
  EXPECT_EQ(raster.rect.height, 5);
  EXPECT_EQ(pixel_at(raster, 50, 25), 0x80000080u);
  EXPECT_EQ(pixel_at(raster, 50, 26), 0x80000080u);
}

TEST(RasterizeStrokes, LaterStrokesGoOverEarlierOnes) {
  OverlayStroke red = line({0.5, 0.0}, {0.5, 1.0}, 4, {0xff, 0, 0});
  OverlayStroke green = line({0.0, 0.5}, {1.0, 0.5}, 4, {0, 0xff, 0});
  VisibleStroke shown[] = {{&red, 1.0}, {&green, 0.5}};
  StrokeRaster raster = rasterize_strokes(shown, kWidth, kHeight);
  EXPECT_EQ(raster.rect, (PixelRect{0, 0, kWidth, kHeight}));
  EXPECT_EQ(pixel_at(raster, 50, 5), 0xFFFF0000u);
  EXPECT_EQ(pixel_at(raster, 5, 25), 0x80008000u);
  // Half green over opaque red.
  EXPECT_EQ(pixel_at(raster, 50, 25), 0xFF7F8000u);
}

TEST(RasterizeStrokes, ClipsAtTheDesktopEdgesAndDrawsNothingOnAnEmptyDesktop) {
  OverlayStroke corner = line({0, 0}, {0, 0.1}, 10);
  VisibleStroke shown[] = {{&corner, 1.0}};
  EXPECT_EQ(rasterize_strokes(shown, kWidth, kHeight).rect, (PixelRect{0, 0, 6, 11}));
  EXPECT_TRUE(rasterize_strokes(shown, 0, kHeight).empty());
  EXPECT_TRUE(rasterize_strokes({}, kWidth, kHeight).empty());
}

TEST(PaintedRuns, CoversExactlyThePaintedPixels) {
  OverlayStroke red = line({0.2, 0.0}, {0.2, 1.0});
  OverlayStroke blue = line({0.6, 0.0}, {0.6, 1.0});
  VisibleStroke shown[] = {{&red, 1.0}, {&blue, 1.0}};
  StrokeRaster raster = rasterize_strokes(shown, kWidth, kHeight);
  std::vector<PixelRect> runs = painted_runs(raster);

  std::vector<bool> in_run(raster.pixels.size(), false);
  int last_y = -1;
  for (const PixelRect& run : runs) {
    EXPECT_EQ(run.height, 1);
    EXPECT_GE(run.top, last_y);  // banded by rows, as a shape wants them
    last_y = run.top;
    for (int x = run.left; x < run.left + run.width; ++x) in_run[run.top * raster.rect.width + x] = true;
  }
  for (std::size_t i = 0; i < raster.pixels.size(); ++i) EXPECT_EQ(in_run[i], raster.pixels[i] != 0) << i;
  // Two separate lines make two runs on each row between the ends.
  EXPECT_EQ(std::count_if(runs.begin(), runs.end(), [](const PixelRect& r) { return r.top == 25; }), 2);
}

}  // namespace
}  // namespace mirrant
