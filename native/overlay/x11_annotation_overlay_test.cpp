/*
 * Checks the X11 overlay against a private X server of 2560 x 720. In the fixture's tests the
 * overlay draws through its own connection, and the outcome is read through a second one, probe_:
 * root pixels, the window tree, shapes and delivered clicks. Because show and clear return only
 * after the server has handled their requests, their results are read at once. Reactions that come
 * later on the overlay's thread, such as re-raising and fading, are polled for with eventually.
 */
#include "overlay/x11_annotation_overlay.h"

#include "input/testing/private_x_server.h"

#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros (None, Bool) clash with its templates.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace mirrant {
namespace {

using testing::PrivateXServer;
using namespace std::chrono_literals;

// Two 1280 x 720 displays side by side on one X screen.
constexpr int kDisplayWidth = 1280;
constexpr int kWidth = 2 * kDisplayWidth;
constexpr int kHeight = 720;
// The colour of amber_stroke packed as 0xRRGGBB, the form in which root_image and root_pixel
// return pixels.
constexpr std::uint32_t kAmber = 0xF59E0B;

OverlayStroke amber_stroke(std::vector<DesktopPoint> points, bool keep = false) {
  return OverlayStroke{{0xf5, 0x9e, 0x0b}, 4, std::move(points), keep};
}

// A path across the middle of the second display, in desktop fractions.
const std::vector<DesktopPoint> kSecondDisplayPath = {{0.55, 0.3}, {0.75, 0.5}, {0.95, 0.5}};

struct RootImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  // Rows follow one another without padding: at a width of 2560, (3, 2) is index 5123.
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

class X11AnnotationOverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = PrivateXServer::start(kWidth, kHeight);
    ASSERT_TRUE(server_) << "Xvfb did not start (scripts/setup.sh installs it)";
    probe_ = XOpenDisplay(server_->display_name().c_str());
    ASSERT_NE(probe_, nullptr);
    root_ = DefaultRootWindow(probe_);
  }

  void TearDown() override {
    // The overlay goes first, while its server still runs, so that its thread can destroy the
    // window and be joined. probe_ is null if SetUp stopped early.
    overlay_.reset();
    if (probe_) XCloseDisplay(probe_);
  }

  void open_overlay(FadeTiming timing = {}) {
    overlay_ = create_x11_annotation_overlay(server_->display_name().c_str(), timing);
  }

  RootImage root_image() {
    // Reading the root includes the visible windows on it, so the overlay's pixels show up here.
    // The mask below keeps only the 24 colour bits.
    XImage* image = XGetImage(probe_, root_, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
    RootImage result{kWidth, kHeight, {}};
    result.pixels.resize(static_cast<std::size_t>(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) result.pixels[y * kWidth + x] = XGetPixel(image, x, y) & 0xFFFFFF;
    }
    XDestroyImage(image);
    return result;
  }

  std::uint32_t root_pixel(int x, int y) {
    XImage* image = XGetImage(probe_, root_, x, y, 1, 1, AllPlanes, ZPixmap);
    std::uint32_t pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return pixel;
  }

  // The overlay windows among the root's children.
  std::vector<Window> overlay_windows() {
    Window root_return, parent;
    Window* children = nullptr;
    unsigned count = 0;
    std::vector<Window> found;
    if (!XQueryTree(probe_, root_, &root_return, &parent, &children, &count)) return found;
    for (unsigned i = 0; i < count; ++i) {
      char* name = nullptr;
      if (XFetchName(probe_, children[i], &name) && name) {
        if (std::string(name) == kOverlayWindowName) found.push_back(children[i]);
        XFree(name);
      }
    }
    if (children) XFree(children);
    return found;
  }

  // A plain window over the whole screen that reports its button presses.
  Window map_test_window() {
    Window window = XCreateSimpleWindow(probe_, root_, 0, 0, kWidth, kHeight, 0, 0, 0x102030);
    // Events are selected before mapping, or the MapNotify awaited below could be missed. Waiting
    // for it ensures the window is up before a test draws or clicks over it.
    XSelectInput(probe_, window, ButtonPressMask | StructureNotifyMask);
    XMapRaised(probe_, window);
    XEvent event;
    do XWindowEvent(probe_, window, StructureNotifyMask, &event);
    while (event.type != MapNotify);
    XSync(probe_, False);
    return window;
  }

  static bool eventually(const std::function<bool()>& check, std::chrono::milliseconds limit = 3s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (check()) return true;
      std::this_thread::sleep_for(10ms);
    }
    // One last look, so a check that came true during the final sleep still counts.
    return check();
  }

  // Uses width - 1 and height - 1, so 1.0 is the last pixel: {0.5, 0.5} gives 1279.5 and 359.5,
  // rounded to 1280 and 360.
  static std::pair<int, int> pixel_of(DesktopPoint point) {
    return {static_cast<int>(std::lround(point.x * (kWidth - 1))),
            static_cast<int>(std::lround(point.y * (kHeight - 1)))};
  }

  std::optional<PrivateXServer> server_;
  Display* probe_ = nullptr;
  Window root_ = 0;
  std::unique_ptr<AnnotationOverlay> overlay_;
};

// The shortest distance from a point to the path's segments. t places the nearest point along a
// segment, held to 0..1 so that points past an end measure to that end: from (13, 4) to the
// segment (0, 0) to (10, 0), t is 1.3, becomes 1, and the distance is 5. Consecutive path points
// must differ, as the segment's squared length is the divisor.
double distance_to_path(double x, double y, const std::vector<std::pair<int, int>>& path) {
  double best = 1e9;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    double ax = path[i].first, ay = path[i].second, bx = path[i + 1].first, by = path[i + 1].second;
    double dx = bx - ax, dy = by - ay;
    double t = std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    best = std::min(best, std::hypot(ax + t * dx - x, ay + t * dy - y));
  }
  return best;
}

TEST_F(X11AnnotationOverlayTest, DrawsTheStrokeOnTheSecondDisplayAndLeavesTheRestAlone) {
  open_overlay();
  RootImage before = root_image();
  ASSERT_EQ(overlay_->show(amber_stroke(kSecondDisplayPath)), std::nullopt);
  RootImage after = root_image();

  std::vector<std::pair<int, int>> path;
  for (const DesktopPoint& point : kSecondDisplayPath) path.push_back(pixel_of(point));
  // Along the path, every pixel step has the stroke's colour within 3 px.
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    auto [ax, ay] = path[i];
    auto [bx, by] = path[i + 1];
    // One step per pixel along the longer axis. The first leg runs from (1407, 216) to (1919,
    // 360), so it has 512 steps, and step 256 is (1663, 288).
    int steps = std::max(std::abs(bx - ax), std::abs(by - ay));
    for (int s = 0; s <= steps; ++s) {
      int x = ax + (bx - ax) * s / steps, y = ay + (by - ay) * s / steps;
      bool near = false;
      for (int dy = -3; dy <= 3 && !near; ++dy) {
        for (int dx = -3; dx <= 3 && !near; ++dx) near = after.at(x + dx, y + dy) == kAmber;
      }
      EXPECT_TRUE(near) << "no stroke colour near " << x << "," << y;
    }
  }
  // Away from the path nothing changed, the first display included.
  int changed_elsewhere = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // Half the stroke's width is 2, and the third pixel allows for rounding at the edge.
      // Comparing the pixels first spares the distance calculation for those that did not change.
      if (after.at(x, y) != before.at(x, y) && distance_to_path(x, y, path) > 3) ++changed_elsewhere;
    }
  }
  EXPECT_EQ(changed_elsewhere, 0);
  // The path starts at x 1407, so columns 0 to 1279 must be untouched, with no tolerance.
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kDisplayWidth; ++x) ASSERT_EQ(after.at(x, y), before.at(x, y)) << x << "," << y;
  }
}

TEST_F(X11AnnotationOverlayTest, ClicksUnderAStrokeReachTheWindowBelow) {
  // Mapped before the overlay's window, so the stroke has to appear above it while clicks still
  // pass through.
  Window below = map_test_window();
  open_overlay();
  ASSERT_EQ(overlay_->show(amber_stroke({{0.1, 0.5}, {0.9, 0.5}})), std::nullopt);
  auto [x, y] = pixel_of({0.5, 0.5});
  ASSERT_EQ(root_pixel(x, y), kAmber) << "the stroke is not on top of the window";

  XTestFakeMotionEvent(probe_, DefaultScreen(probe_), x, y, CurrentTime);
  XTestFakeButtonEvent(probe_, 1, True, CurrentTime);
  XTestFakeButtonEvent(probe_, 1, False, CurrentTime);
  XSync(probe_, False);
  XEvent event;
  ASSERT_TRUE(eventually([&] { return XCheckWindowEvent(probe_, below, ButtonPressMask, &event); }));
  // The window sits at 0, 0 without a border, so its coordinates equal the root's.
  EXPECT_EQ(event.xbutton.x, x);
  EXPECT_EQ(event.xbutton.y, y);
}

TEST_F(X11AnnotationOverlayTest, IsAnOverrideRedirectWindowShapedToTheStrokesWithNoInputRegion) {
  open_overlay();
  ASSERT_TRUE(overlay_windows().empty()) << "a window before any stroke";
  ASSERT_EQ(overlay_->show(amber_stroke({{0.1, 0.1}, {0.2, 0.1}})), std::nullopt);
  auto windows = overlay_windows();
  ASSERT_EQ(windows.size(), 1u);

  XWindowAttributes attributes;
  ASSERT_TRUE(XGetWindowAttributes(probe_, windows[0], &attributes));
  EXPECT_TRUE(attributes.override_redirect);
  EXPECT_EQ(attributes.map_state, IsViewable);
  // No compositor runs: an opaque window of the screen's depth, cut to the strokes.
  EXPECT_EQ(attributes.depth, DefaultDepth(probe_, DefaultScreen(probe_)));
  int count = -1, ordering = 0;
  XRectangle* input = XShapeGetRectangles(probe_, windows[0], ShapeInput, &count, &ordering);
  EXPECT_EQ(count, 0);
  if (input) XFree(input);
  XRectangle* bounding = XShapeGetRectangles(probe_, windows[0], ShapeBounding, &count, &ordering);
  // A plain box would be a single rectangle; the stroke's round ends give rows of different
  // lengths and so several.
  EXPECT_GT(count, 1) << "the bounding shape is the window's whole box";
  if (bounding) XFree(bounding);
}

TEST_F(X11AnnotationOverlayTest, UsesAnArgbVisualWhenACompositorRuns) {
  XVisualInfo info;
  ASSERT_TRUE(XMatchVisualInfo(probe_, DefaultScreen(probe_), 32, TrueColor, &info));
  // Owning the compositor selection is what a compositor announces itself by.
  Window owner = XCreateSimpleWindow(probe_, root_, 0, 0, 1, 1, 0, 0, 0);
  // The overlay looks for this selection's owner when its first stroke creates a window, so it
  // must be held by then. The XSync makes sure the server has recorded it before the overlay asks
  // over another connection.
  XSetSelectionOwner(probe_, XInternAtom(probe_, "_NET_WM_CM_S0", False), owner, CurrentTime);
  XSync(probe_, False);

  open_overlay();
  ASSERT_EQ(overlay_->show(amber_stroke({{0.1, 0.1}, {0.2, 0.1}})), std::nullopt);
  auto windows = overlay_windows();
  ASSERT_EQ(windows.size(), 1u);
  XWindowAttributes attributes;
  ASSERT_TRUE(XGetWindowAttributes(probe_, windows[0], &attributes));
  EXPECT_EQ(attributes.depth, 32);
  // Nothing composites here, so the window's own pixels show: the stroke's colour, opaque.
  auto [x, y] = pixel_of({0.15, 0.1});
  EXPECT_EQ(root_pixel(x, y), kAmber);
  int count = -1, ordering = 0;
  XRectangle* input = XShapeGetRectangles(probe_, windows[0], ShapeInput, &count, &ordering);
  EXPECT_EQ(count, 0);
  if (input) XFree(input);
}

TEST_F(X11AnnotationOverlayTest, StaysAboveWindowsMappedLater) {
  open_overlay();
  ASSERT_EQ(overlay_->show(amber_stroke({{0.1, 0.5}, {0.9, 0.5}})), std::nullopt);
  // This window is mapped over the stroke. The overlay answers its MapNotify by raising itself, on
  // its own thread, hence the polling below.
  map_test_window();
  // A pair, not a structured binding: clang 14 cannot capture those.
  const auto at = pixel_of({0.5, 0.5});
  EXPECT_TRUE(eventually([&] { return root_pixel(at.first, at.second) == kAmber; }))
      << "the new window covers the stroke";
}

TEST_F(X11AnnotationOverlayTest, ClearingAndClosingLeaveNoWindow) {
  open_overlay();
  RootImage before = root_image();
  ASSERT_EQ(overlay_->show(amber_stroke(kSecondDisplayPath)), std::nullopt);
  ASSERT_EQ(overlay_windows().size(), 1u);
  // clear destroys the window and syncs before returning, so the tree and the pixels can be
  // checked at once.
  ASSERT_EQ(overlay_->clear(), std::nullopt);
  EXPECT_TRUE(overlay_windows().empty());
  EXPECT_TRUE(root_image().pixels == before.pixels);
  // Clearing with nothing shown is no failure.
  EXPECT_EQ(overlay_->clear(), std::nullopt);

  // The host closing with strokes still shown.
  ASSERT_EQ(overlay_->show(amber_stroke(kSecondDisplayPath)), std::nullopt);
  ASSERT_EQ(overlay_windows().size(), 1u);
  // The destructor joins the overlay thread, which destroys the window on its way out.
  overlay_.reset();
  EXPECT_TRUE(overlay_windows().empty());
}

TEST_F(X11AnnotationOverlayTest, StrokesFadeAwayUnlessKept) {
  // Short timings bring the fade's end within the 3 s that eventually allows. Without a compositor
  // a stroke keeps full opacity until it expires, so its pixel changes in one jump.
  open_overlay({std::chrono::milliseconds(200), std::chrono::milliseconds(200)});
  ASSERT_EQ(overlay_->show(amber_stroke({{0.1, 0.2}, {0.9, 0.2}})), std::nullopt);
  ASSERT_EQ(overlay_->show(amber_stroke({{0.1, 0.8}, {0.9, 0.8}}, /*keep=*/true)), std::nullopt);
  const auto faded = pixel_of({0.5, 0.2});
  const auto x = faded.first;
  const auto faded_y = faded.second;
  const auto kept_y = pixel_of({0.5, 0.8}).second;
  ASSERT_EQ(root_pixel(x, faded_y), kAmber);
  EXPECT_TRUE(eventually([&] { return root_pixel(x, faded_y) != kAmber; })) << "the stroke did not fade";
  EXPECT_EQ(root_pixel(x, kept_y), kAmber);
  EXPECT_EQ(overlay_windows().size(), 1u);

  // Kept strokes have to go as well here; otherwise the window could not disappear below.
  ASSERT_EQ(overlay_->clear(), std::nullopt);
  ASSERT_EQ(overlay_->show(amber_stroke({{0.1, 0.2}, {0.9, 0.2}})), std::nullopt);
  EXPECT_TRUE(eventually([&] { return overlay_windows().empty(); })) << "a window with only faded strokes";
}

// Uses TEST rather than the fixture, since a display that cannot be opened needs no server.
TEST(X11AnnotationOverlay, RefusesStrokesWithoutADisplay) {
  auto overlay = create_x11_annotation_overlay(":none-such");
  auto error = overlay->show(amber_stroke({{0, 0}, {1, 1}}));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text(),
            "annotation overlay is unavailable on this OS: cannot open X11 display :none-such");
  EXPECT_EQ(overlay->clear(), std::nullopt);
}

}  // namespace
}  // namespace mirrant
