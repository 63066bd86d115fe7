#include "input/x11_input_sink.h"

#include "input/input_injector.h"
#include "input/testing/private_x_server.h"

#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros (None, Bool) clash with its templates.
#include <X11/Xlib.h>

#include <optional>

namespace mirrant {
namespace {

using testing::PrivateXServer;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

class X11InputSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = PrivateXServer::Start(kWidth, kHeight);
    if (!server_) GTEST_SKIP() << "Xvfb is not available";
    probe_ = XOpenDisplay(server_->display_name().c_str());
    ASSERT_NE(probe_, nullptr);
    injector_.emplace(CreateX11InputSink(server_->display_name().c_str()));
  }

  void TearDown() override {
    injector_.reset();
    if (probe_) XCloseDisplay(probe_);
  }

  std::pair<int, int> Pointer() {
    Window root, child;
    int root_x = -1, root_y = -1, win_x, win_y;
    unsigned mask;
    XQueryPointer(probe_, DefaultRootWindow(probe_), &root, &child, &root_x,
                  &root_y, &win_x, &win_y, &mask);
    return {root_x, root_y};
  }

  unsigned ButtonMask() {
    Window root, child;
    int root_x, root_y, win_x, win_y;
    unsigned mask = 0;
    XQueryPointer(probe_, DefaultRootWindow(probe_), &root, &child, &root_x,
                  &root_y, &win_x, &win_y, &mask);
    return mask;
  }

  std::optional<PrivateXServer> server_;
  Display* probe_ = nullptr;
  std::optional<InputInjector> injector_;
};

TEST_F(X11InputSinkTest, AbsoluteMovesSpanTheWholeScreen) {
  struct Case {
    double x, y;
    int px, py;
  };
  const Case cases[] = {
      {0.0, 0.0, 0, 0},
      {1.0, 1.0, kWidth - 1, kHeight - 1},
      {0.5, 0.5, 640, 360},
      {2.0, -1.0, kWidth - 1, 0},
      {0.25, 0.75, 320, 539},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(injector_->inject(MouseMove{c.x, c.y}).has_value());
    EXPECT_EQ(Pointer(), std::make_pair(c.px, c.py)) << c.x << ", " << c.y;
  }
}

TEST_F(X11InputSinkTest, ButtonsPressAndRelease) {
  ASSERT_FALSE(
      injector_->inject(MouseButton{ButtonKind::kLeft, true}).has_value());
  EXPECT_TRUE(ButtonMask() & Button1Mask);
  ASSERT_FALSE(
      injector_->inject(MouseButton{ButtonKind::kRight, true}).has_value());
  EXPECT_TRUE(ButtonMask() & Button3Mask);
  ASSERT_FALSE(
      injector_->inject(MouseButton{ButtonKind::kLeft, false}).has_value());
  ASSERT_FALSE(
      injector_->inject(MouseButton{ButtonKind::kRight, false}).has_value());
  EXPECT_EQ(ButtonMask() & (Button1Mask | Button3Mask), 0u);
}

TEST_F(X11InputSinkTest, KeysAndWheelAreAccepted) {
  const InputEvent events[] = {
      Key{"ShiftLeft", std::nullopt, true},
      Key{"KeyA", std::nullopt, true},
      Key{"KeyA", std::nullopt, false},
      Key{"ShiftLeft", std::nullopt, false},
      Key{"ignored", 0x60, true},  // numeric keypad 0
      Key{"ignored", 0x60, false},
      MouseWheel{60, -240},
      MouseButton{ButtonKind::kBack, true},
      MouseButton{ButtonKind::kBack, false},
  };
  for (const InputEvent& event : events) {
    auto error = injector_->inject(event);
    EXPECT_FALSE(error.has_value()) << error->text();
  }
}

TEST_F(X11InputSinkTest, VirtualKeyWithoutAnXKeyIsAnOsError) {
  auto error = injector_->inject(Key{"x", 0xFFFF, true});
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->text(), "OS input API error: no X11 key for virtual key 0xFFFF");
}

TEST_F(X11InputSinkTest, ServerGoingAwayIsAnErrorNotAnExit) {
  ASSERT_FALSE(injector_->inject(MouseMove{0.5, 0.5}).has_value());
  XCloseDisplay(probe_);
  probe_ = nullptr;
  server_.reset();
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto error = injector_->inject(MouseMove{0.1, 0.1});
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->text(),
              "OS input API error: the X server connection was lost");
  }
}

TEST(X11InputSinkUnavailable, ClosedDisplayRefusesEveryEvent) {
  InputInjector injector(CreateX11InputSink(":65000"));
  auto error = injector.inject(MouseMove{0.5, 0.5});
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->kind, InputError::Kind::kUnsupported);
  EXPECT_EQ(error->text(),
            "input injection is unavailable on this OS: cannot open X11 "
            "display :65000");
}

}  // namespace
}  // namespace mirrant
