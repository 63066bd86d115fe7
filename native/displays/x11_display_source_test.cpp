#include "displays/x11_display_source.h"

#include "input/testing/private_x_server.h"

#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros (None, Bool) clash with its templates.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <optional>

namespace mirrant {
namespace {

using testing::PrivateXServer;

class X11DisplaySourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = PrivateXServer::start(1920, 1080);
    if (!server_) GTEST_SKIP() << "Xvfb is not available";
    // Monitors a client defines live as long as its connection, so this one
    // stays open for the whole test.
    admin_ = XOpenDisplay(server_->display_name().c_str());
    ASSERT_NE(admin_, nullptr);
  }

  void TearDown() override {
    if (admin_) XCloseDisplay(admin_);
  }

  void add_monitor(const char* name, int x, int y, int width, int height, bool primary) {
    XRRMonitorInfo* monitor = XRRAllocateMonitor(admin_, 0);
    monitor->name = XInternAtom(admin_, name, False);
    monitor->x = x;
    monitor->y = y;
    monitor->width = width;
    monitor->height = height;
    monitor->mwidth = width / 4;
    monitor->mheight = height / 4;
    monitor->primary = primary;
    XRRSetMonitor(admin_, DefaultRootWindow(admin_), monitor);
    XRRFreeMonitors(monitor);
    XSync(admin_, False);
  }

  std::vector<DisplayInfo> enumerate() {
    auto source = create_x11_display_source(server_->display_name());
    auto listed = enumerate_displays(*source);
    if (auto* error = std::get_if<CaptureError>(&listed)) {
      ADD_FAILURE() << error->text();
      return {};
    }
    return std::get<std::vector<DisplayInfo>>(listed);
  }

  static const DisplayInfo* find(const std::vector<DisplayInfo>& displays, const std::string& name) {
    auto it =
        std::find_if(displays.begin(), displays.end(), [&](const DisplayInfo& d) { return d.name == name; });
    return it == displays.end() ? nullptr : &*it;
  }

  std::optional<PrivateXServer> server_;
  Display* admin_ = nullptr;
};

TEST_F(X11DisplaySourceTest, SingleScreenIsThePrimaryAtTheOrigin) {
  auto displays = enumerate();
  ASSERT_EQ(displays.size(), 1u);
  EXPECT_EQ(displays[0], (DisplayInfo{0, "screen", 1920, 1080, 0, 0, true}));
}

TEST_F(X11DisplaySourceTest, MonitorLeftOfThePrimaryHasNegativeLeft) {
  add_monitor("side", 0, 0, 960, 1080, false);
  add_monitor("main", 960, 0, 960, 1080, true);
  auto displays = enumerate();
  for (std::uint32_t i = 0; i < displays.size(); ++i) {
    EXPECT_EQ(displays[i].index, i);
  }
  const DisplayInfo* main = find(displays, "main");
  const DisplayInfo* side = find(displays, "side");
  ASSERT_NE(main, nullptr);
  ASSERT_NE(side, nullptr);
  EXPECT_EQ(main->left, 0);
  EXPECT_EQ(main->top, 0);
  EXPECT_EQ(main->width, 960u);
  EXPECT_TRUE(main->is_primary);
  EXPECT_EQ(side->left, -960);
  EXPECT_EQ(side->top, 0);
  EXPECT_EQ(side->height, 1080u);
  EXPECT_FALSE(side->is_primary);
}

TEST_F(X11DisplaySourceTest, EveryCallListsAfresh) {
  EXPECT_EQ(enumerate().size(), 1u);
  add_monitor("extra", 0, 540, 640, 540, false);
  auto displays = enumerate();
  const DisplayInfo* extra = find(displays, "extra");
  ASSERT_NE(extra, nullptr);
  EXPECT_EQ(extra->top, 540);
  EXPECT_EQ(extra->width, 640u);
}

TEST(X11DisplaySourceUnavailable, UnreachableDisplayIsUnsupported) {
  auto source = create_x11_display_source(std::string(":65000"));
  auto listed = enumerate_displays(*source);
  ASSERT_TRUE(std::holds_alternative<CaptureError>(listed));
  EXPECT_EQ(std::get<CaptureError>(listed).text(),
            "platform capture is unavailable on this OS: cannot open X11 "
            "display :65000");
}

}  // namespace
}  // namespace mirrant
