/*
 * Injects events through the X11 sink into a private X server and reads the result back over a
 * second connection, the probe. The sink makes a round trip to the server before it returns, so
 * the probe can query the new state at once without waiting. The fixture owns server, probe and
 * injector, and both clients have to be gone before the server is. Tests that need the server are
 * skipped without Xvfb; the last ones check the reasons given when no display can be used.
 */
#include "input/x11_input_sink.h"

#include "input/input_injector.h"
#include "input/testing/private_x_server.h"

#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros (None, Bool) clash with its templates.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mirrant {
namespace {

using testing::PrivateXServer;

// The expected pixels below are worked out from this size, with 1279 and 719 as the last column
// and row.
constexpr int kWidth = 1280;
constexpr int kHeight = 720;

class X11InputSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = PrivateXServer::start(kWidth, kHeight);
    // A skip leaves SetUp here and the test body does not run, but TearDown still does, with no
    // probe and no injector.
    if (!server_) GTEST_SKIP() << "Xvfb is not available";
    probe_ = XOpenDisplay(server_->display_name().c_str());
    ASSERT_NE(probe_, nullptr);
    injector_.emplace(create_x11_input_sink(server_->display_name().c_str()));
  }

  void TearDown() override {
    // The sink goes first, which joins its thread while the server is still up. The server itself
    // ends later, with the fixture's members.
    injector_.reset();
    if (probe_) XCloseDisplay(probe_);
  }

  std::pair<int, int> pointer() {
    Window root, child;
    // The root coordinates start at -1, which matches no expected pixel, so a failed query cannot
    // pass as a position.
    int root_x = -1, root_y = -1, win_x, win_y;
    unsigned mask;
    XQueryPointer(probe_, DefaultRootWindow(probe_), &root, &child, &root_x, &root_y, &win_x, &win_y, &mask);
    return {root_x, root_y};
  }

  // The X button mask covers buttons 1 to 5 only, so back and forward are checked through events
  // instead.
  unsigned button_mask() {
    Window root, child;
    int root_x, root_y, win_x, win_y;
    unsigned mask = 0;
    XQueryPointer(probe_, DefaultRootWindow(probe_), &root, &child, &root_x, &root_y, &win_x, &win_y, &mask);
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
  // A fraction is taken of the steps between first and last pixel: 0.25 * 1279 is 319.75, pixel
  // 320, and 0.75 * 719 is 539.25, pixel 539. Fractions outside 0 to 1 must stop at the edge.
  const Case cases[] = {
      {0.0, 0.0, 0, 0},       {1.0, 1.0, kWidth - 1, kHeight - 1},
      {0.5, 0.5, 640, 360},   {2.0, -1.0, kWidth - 1, 0},
      {0.25, 0.75, 320, 539},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(injector_->inject(MouseMove{c.x, c.y}).has_value());
    EXPECT_EQ(pointer(), std::make_pair(c.px, c.py)) << c.x << ", " << c.y;
  }
}

TEST_F(X11InputSinkTest, ButtonsPressAndRelease) {
  ASSERT_FALSE(injector_->inject(MouseButton{ButtonKind::kLeft, true}).has_value());
  EXPECT_TRUE(button_mask() & Button1Mask);
  // Left is still held here, so the two buttons have to be tracked independently. Right is X
  // button 3; 2 is the middle one.
  ASSERT_FALSE(injector_->inject(MouseButton{ButtonKind::kRight, true}).has_value());
  EXPECT_TRUE(button_mask() & Button3Mask);
  ASSERT_FALSE(injector_->inject(MouseButton{ButtonKind::kLeft, false}).has_value());
  ASSERT_FALSE(injector_->inject(MouseButton{ButtonKind::kRight, false}).has_value());
  EXPECT_EQ(button_mask() & (Button1Mask | Button3Mask), 0u);
}

TEST_F(X11InputSinkTest, KeysGoDownAndUp) {
  KeyCode a = XKeysymToKeycode(probe_, XK_a);
  // The server reports 256 keys as bits in 32 bytes, lowest bit first: keycode 38 would be bit 6
  // of byte 4.
  auto is_down = [&] {
    char keys[32];
    XQueryKeymap(probe_, keys);
    return (keys[a / 8] >> (a % 8)) & 1;
  };
  ASSERT_FALSE(injector_->inject(Key{"KeyA", std::nullopt, true}).has_value());
  EXPECT_TRUE(is_down());
  ASSERT_FALSE(injector_->inject(Key{"KeyA", std::nullopt, false}).has_value());
  EXPECT_FALSE(is_down());
}

// Wheel amounts become clicks of buttons 4/5 (vertical) and 6/7
// (horizontal); amounts below one detent add up until they make one. Back
// and forward are buttons 8 and 9.
TEST_F(X11InputSinkTest, WheelAndSideButtonsBecomeXButtons) {
  // Presses that no window takes travel up to the root, where the probe listens. The sync makes
  // sure the server knows of the selection before the first click is injected.
  XSelectInput(probe_, DefaultRootWindow(probe_), ButtonPressMask);
  XSync(probe_, False);
  const InputEvent events[] = {
      MouseWheel{0, 240},   // forward: two clicks of 4
      MouseWheel{0, -120},  // back: one click of 5
      MouseWheel{60, 0},    // half a detent right: nothing yet
      MouseWheel{60, 0},    // now one click of 7
      MouseWheel{-120, 0},  // one click of 6
      MouseButton{ButtonKind::kBack, true},
      MouseButton{ButtonKind::kBack, false},
      MouseButton{ButtonKind::kForward, true},
      MouseButton{ButtonKind::kForward, false},
  };
  for (const InputEvent& event : events) {
    ASSERT_FALSE(injector_->inject(event).has_value());
  }
  // Brings the events the server has already generated into the probe's queue, so the loop below
  // can stop as soon as nothing is pending.
  XSync(probe_, False);
  std::vector<unsigned> pressed;
  while (XPending(probe_)) {
    XEvent event;
    XNextEvent(probe_, &event);
    // Releases are not selected, so each click counts once. The type check passes over events the
    // server sends unasked, such as a changed keyboard mapping.
    if (event.type == ButtonPress) pressed.push_back(event.xbutton.button);
  }
  EXPECT_EQ(pressed, (std::vector<unsigned>{4, 4, 5, 7, 6, 8, 9}));
}

// A wheel amount of millions of detents would be millions of request pairs
// on the host's main thread; one event makes at most a hundred clicks and
// the excess is dropped, so the next small turn scrolls by just itself.
TEST_F(X11InputSinkTest, HugeWheelAmountsAreCutToAHundredClicks) {
  XSelectInput(probe_, DefaultRootWindow(probe_), ButtonPressMask);
  XSync(probe_, False);
  // 2147483647 units are 17895697 detents and 7 units. Of these the sink turns 100 and keeps the
  // 7, so a following 120 makes 127, still one click.
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  struct Case {
    MouseWheel wheel;
    std::vector<unsigned> clicks;  // {button, count} pairs
  };
  // Each huge amount is followed by a single detent on the same axis, which would turn further if
  // the excess had been kept. The last case moves both axes in one event, and each gets its own
  // hundred.
  const Case cases[] = {
      {MouseWheel{0, kMax}, {4, 100}},
      {MouseWheel{0, 120}, {4, 1}},
      {MouseWheel{0, kMin}, {5, 100}},
      {MouseWheel{0, -120}, {5, 1}},
      {MouseWheel{kMax, 0}, {7, 100}},
      {MouseWheel{120, 0}, {7, 1}},
      {MouseWheel{kMin, 0}, {6, 100}},
      {MouseWheel{-120, 0}, {6, 1}},
      {MouseWheel{kMax, kMin}, {5, 100, 7, 100}},
  };
  // All cases share one injector, so what one leaves behind shows up in the next.
  for (const Case& c : cases) {
    ASSERT_FALSE(injector_->inject(c.wheel).has_value());
    // Collects the clicks of this case before counting, so none slip into the next one.
    XSync(probe_, False);
    std::map<unsigned, unsigned> pressed;
    while (XPending(probe_)) {
      XEvent event;
      XNextEvent(probe_, &event);
      if (event.type == ButtonPress) ++pressed[event.xbutton.button];
    }
    std::map<unsigned, unsigned> want;
    // Steps over the list two at a time, button then count: {5, 100, 7, 100} becomes 5 -> 100 and
    // 7 -> 100.
    for (std::size_t i = 0; i + 1 < c.clicks.size(); i += 2) want[c.clicks[i]] = c.clicks[i + 1];
    EXPECT_EQ(pressed, want) << c.wheel.delta_x << ", " << c.wheel.delta_y;
  }
}

// Checks acceptance alone, not the effect. A numeric virtual key is used in place of the code
// name, which is why "ignored" can stand there.
TEST_F(X11InputSinkTest, KeysAndWheelAreAccepted) {
  const InputEvent events[] = {
      Key{"ShiftLeft", std::nullopt, true}, Key{"KeyA", std::nullopt, true},
      Key{"KeyA", std::nullopt, false},     Key{"ShiftLeft", std::nullopt, false},
      Key{"ignored", 0x60, true},  // numeric keypad 0
      Key{"ignored", 0x60, false},          MouseWheel{60, -240},
      MouseButton{ButtonKind::kBack, true}, MouseButton{ButtonKind::kBack, false},
  };
  for (const InputEvent& event : events) {
    auto error = injector_->inject(event);
    // The streamed text is evaluated only when the expectation fails, so the empty optional is not
    // dereferenced on success.
    EXPECT_FALSE(error.has_value()) << error->text();
  }
}

TEST_F(X11InputSinkTest, EveryMappedWebKeyHasAnXKey) {
  std::vector<std::string> codes = {
      "Enter",      "NumpadEnter", "Tab",          "Space",      "Backspace",    "Escape",
      "CapsLock",   "Insert",      "Delete",       "Home",       "End",          "PageUp",
      "PageDown",   "ArrowLeft",   "ArrowUp",      "ArrowRight", "ArrowDown",    "ShiftLeft",
      "ShiftRight", "ControlLeft", "ControlRight", "AltLeft",    "AltRight",     "MetaLeft",
      "MetaRight",  "Semicolon",   "Equal",        "Comma",      "Minus",        "Period",
      "Slash",      "Backquote",   "BracketLeft",  "Backslash",  "BracketRight", "Quote"};
  for (char c = 'A'; c <= 'Z'; ++c) codes.push_back(std::string("Key") + c);
  for (char c = '0'; c <= '9'; ++c) codes.push_back(std::string("Digit") + c);
  for (int n = 1; n <= 12; ++n) codes.push_back("F" + std::to_string(n));
  for (const std::string& code : codes) {
    // Press comes before release, so no key, modifiers included, stays down while the next code is
    // tried.
    for (bool pressed : {true, false}) {
      auto error = injector_->inject(Key{code, std::nullopt, pressed});
      EXPECT_FALSE(error.has_value()) << code << ": " << error->text();
    }
  }
}

TEST_F(X11InputSinkTest, VirtualKeyWithoutAnXKeyIsAnOsError) {
  auto error = injector_->inject(Key{"x", 0xFFFF, true});
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->text(), "OS input API error: no X11 key for virtual key 0xFFFF");
}

TEST_F(X11InputSinkTest, ServerGoingAwayIsAnErrorNotAnExit) {
  ASSERT_FALSE(injector_->inject(MouseMove{0.5, 0.5}).has_value());
  // The probe has to close while the server still runs, since Xlib's default handler ends the
  // process on a broken connection. Clearing the pointer keeps TearDown from closing it again.
  XCloseDisplay(probe_);
  probe_ = nullptr;
  server_.reset();
  // The first attempt may notice the loss during its round trip, the second is refused before any
  // request; both must give the same message.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto error = injector_->inject(MouseMove{0.1, 0.1});
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->text(), "OS input API error: the X server connection was lost");
  }
}

TEST(X11InputSinkUnavailable, ClosedDisplayRefusesEveryEvent) {
  // Creating the sink succeeds even though the display cannot be opened; the reason comes out when
  // an event is injected.
  InputInjector injector(create_x11_input_sink(":65000"));
  auto error = injector.inject(MouseMove{0.5, 0.5});
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->kind, InputError::Kind::kUnsupported);
  EXPECT_EQ(error->text(),
            "input injection is unavailable on this OS: cannot open X11 "
            "display :65000");
}

// Restores the variables it changes, since tests may share one process.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    // The old value is copied because setenv may invalidate the pointer getenv returned. An empty
    // optional means the variable was unset, which differs from set but empty.
    if (const char* old = std::getenv(name)) previous_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnvironment() {
    if (previous_) {
      setenv(name_, previous_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Kept as a pointer, so the name must outlive the object, as string literals do.
  const char* name_;
  std::optional<std::string> previous_;
};

TEST(X11InputSinkUnavailable, NamesWhyThereIsNoDisplay) {
  ScopedEnvironment no_display("DISPLAY", nullptr);
  {
    // The inner block ends before the second half sets the same variable, so the two changes never
    // overlap and each restores what it found.
    ScopedEnvironment no_wayland("WAYLAND_DISPLAY", nullptr);
    InputInjector injector(create_x11_input_sink(nullptr));
    EXPECT_EQ(injector.inject(MouseWheel{0, 0})->text(),
              "input injection is unavailable on this OS: no X11 display "
              "(DISPLAY is not set)");
  }
  // Has to be set before the sink is created, because the reason is chosen then and not when an
  // event arrives.
  ScopedEnvironment wayland("WAYLAND_DISPLAY", "wayland-0");
  InputInjector injector(create_x11_input_sink(nullptr));
  EXPECT_EQ(injector.inject(MouseWheel{0, 0})->text(),
            "input injection is unavailable on this OS: Wayland session "
            "without an X11 display");
}

}  // namespace
}  // namespace mirrant
