#include "input/x11_input_sink.h"

#include "input/x11_keysyms.h"
#include "input/utf8.h"
#include "input/x11_typist.h"
#include "x11/x11_connection.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace mirrant {
namespace {

// X buttons: 1 left, 2 middle, 3 right, 4/5 wheel up/down, 6/7 wheel
// left/right, 8/9 back/forward.
constexpr unsigned kButtonLeft = 1;
constexpr unsigned kButtonMiddle = 2;
constexpr unsigned kButtonRight = 3;
constexpr unsigned kButtonWheelUp = 4;
constexpr unsigned kButtonWheelDown = 5;
constexpr unsigned kButtonWheelLeft = 6;
constexpr unsigned kButtonWheelRight = 7;
constexpr unsigned kButtonBack = 8;
constexpr unsigned kButtonForward = 9;

unsigned x_button(PressedButton button) {
  switch (button) {
    case PressedButton::kLeft:
      return kButtonLeft;
    case PressedButton::kRight:
      return kButtonRight;
    case PressedButton::kMiddle:
      return kButtonMiddle;
    case PressedButton::kBack:
      return kButtonBack;
    case PressedButton::kForward:
      return kButtonForward;
  }
  return kButtonLeft;
}

std::string hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

class XTestInputSink : public InputSink {
 public:
  explicit XTestInputSink(std::unique_ptr<X11Connection> connection)
      : connection_(std::move(connection)), display_(connection_->get()), typist_(display_) {
    restorer_ = std::thread([this] { restore_spare_keys(); });
  }

  ~XTestInputSink() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    restorer_.join();
  }

  std::optional<LockState> lock_state() override {
    std::lock_guard lock(mutex_);
    if (connection_->lost()) return std::nullopt;
    XkbStateRec state{};
    if (XkbGetState(display_, XkbUseCoreKbd, &state) != Success) return std::nullopt;
    return LockState{(state.locked_mods & typist_.caps_lock_mask()) != 0,
                     (state.locked_mods & typist_.num_lock_mask()) != 0};
  }

  std::optional<InputError> send(const InputRecord& record) override {
    std::lock_guard lock(mutex_);
    if (connection_->lost()) return InputError::Os("the X server connection was lost");
    unsigned errors_before = connection_->protocol_errors();
    auto error = std::visit([this](const auto& r) { return apply(r); }, record);
    if (error) return error;
    // A round trip makes the event take effect before the call returns, as
    // SendInput's does, and surfaces any protocol error it caused.
    XSync(display_, False);
    if (connection_->lost()) return InputError::Os("the X server connection was lost");
    if (connection_->protocol_errors() != errors_before) {
      return InputError::Os("the X server rejected the XTest request");
    }
    return std::nullopt;
  }

 private:
  std::optional<InputError> apply(const MouseRecord& record) {
    if (record.flags & mouse_flags::kAbsolute) return move_to(record);
    if (record.flags & mouse_flags::kWheel) {
      return scroll(wheel_rest_y_, record.mouse_data, kButtonWheelUp, kButtonWheelDown);
    }
    if (record.flags & mouse_flags::kHWheel) {
      return scroll(wheel_rest_x_, record.mouse_data, kButtonWheelRight, kButtonWheelLeft);
    }
    return click(record);
  }

  std::optional<InputError> move_to(const MouseRecord& record) {
    int screen = DefaultScreen(display_);
    int x = scale_to_pixels(record.dx, DisplayWidth(display_, screen));
    int y = scale_to_pixels(record.dy, DisplayHeight(display_, screen));
    if (!XTestFakeMotionEvent(display_, screen, x, y, CurrentTime)) {
      return InputError::Os("XTestFakeMotionEvent failed");
    }
    return std::nullopt;
  }

  static int scale_to_pixels(std::int32_t absolute, int extent) {
    if (extent <= 1) return 0;
    return static_cast<int>(std::lround(static_cast<double>(absolute) * (extent - 1) / kAbsoluteMax));
  }

  // Wheel amounts arrive in units of 120 per detent; X knows only whole
  // clicks, so partial amounts (smooth scrolling) are kept until they add up.
  // Each click is a request pair, so one event makes at most
  // kMaxWheelNotchesPerEvent of them and whole detents beyond that are
  // dropped, not kept for later.
  std::optional<InputError> scroll(std::int64_t& rest, std::int32_t amount, unsigned positive_button,
                                   unsigned negative_button) {
    rest += amount;
    std::int64_t clicks = rest / kWheelDelta;
    rest -= clicks * kWheelDelta;
    clicks = std::clamp<std::int64_t>(clicks, -kMaxWheelNotchesPerEvent, kMaxWheelNotchesPerEvent);
    unsigned button = clicks > 0 ? positive_button : negative_button;
    for (std::int64_t i = 0; i < std::llabs(clicks); ++i) {
      if (auto error = press_and_release(button)) return error;
    }
    return std::nullopt;
  }

  std::optional<InputError> press_and_release(unsigned button) {
    if (!XTestFakeButtonEvent(display_, button, True, CurrentTime) ||
        !XTestFakeButtonEvent(display_, button, False, CurrentTime)) {
      return InputError::Os("XTestFakeButtonEvent failed");
    }
    return std::nullopt;
  }

  std::optional<InputError> click(const MouseRecord& record) {
    const auto change = button_change(record);
    if (!change) return std::nullopt;
    if (!XTestFakeButtonEvent(display_, x_button(change->button), change->pressed, CurrentTime)) {
      return InputError::Os("XTestFakeButtonEvent failed");
    }
    return std::nullopt;
  }

  std::optional<InputError> apply(const KeyboardRecord& record) {
    bool pressed = (record.flags & kKeyEventKeyUp) == 0;
    if (record.flags & kKeyEventUnicode) return type_unit(record.scan, pressed);
    KeyCode keycode = 0;
    if (record.flags & kKeyEventScanCode) {
      auto xkb_keycode = xkb_keycode_for_scan(record.scan, (record.flags & kKeyEventExtendedKey) != 0);
      if (xkb_keycode && *xkb_keycode <= 255) keycode = static_cast<KeyCode>(*xkb_keycode);
      if (keycode == 0) return InputError::Os("no X11 key for scan code " + hex(record.scan));
    } else {
      auto keysym = keysym_for_virtual_key(record.virtual_key);
      keycode = keysym ? XKeysymToKeycode(display_, static_cast<KeySym>(*keysym)) : 0;
      if (keycode == 0) {
        return InputError::Os("no X11 key for virtual key " + hex(record.virtual_key));
      }
    }
    if (!XTestFakeKeyEvent(display_, keycode, pressed, CurrentTime)) {
      return InputError::Os("XTestFakeKeyEvent failed");
    }
    return std::nullopt;
  }

  // Characters arrive as UTF-16 units, one press and release each; a
  // surrogate pair is one character, typed when its second half goes down.
  std::optional<InputError> type_unit(std::uint16_t unit, bool pressed) {
    if (!pressed) return std::nullopt;
    const auto point = units_.press(unit);
    if (!point) return std::nullopt;
    auto error = typist_.type(*point);
    wake_.notify_all();
    return error;
  }

  void restore_spare_keys() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      auto next = connection_->lost() ? std::nullopt : typist_.restore_due(X11Typist::Clock::now());
      if (next) {
        wake_.wait_until(lock, *next);
      } else {
        wake_.wait(lock);
      }
    }
  }

  // Xlib's default handlers end the process; input from a peer must never
  // be able to do that, so errors are only counted on the connection.
  std::unique_ptr<X11Connection> connection_;
  Display* display_;
  std::int64_t wheel_rest_x_ = 0;
  std::int64_t wheel_rest_y_ = 0;
  Utf16Joiner units_;

  // Spare keys go back to empty on a thread of their own, after their hold;
  // it shares the display with every send, one at a time.
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  X11Typist typist_;
  std::thread restorer_;
};

std::string no_display_reason() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland && *wayland) return "Wayland session without an X11 display";
  return "no X11 display (DISPLAY is not set)";
}

}  // namespace

std::unique_ptr<InputSink> create_x11_input_sink(const char* display_name) {
  const char* name = display_name ? display_name : std::getenv("DISPLAY");
  if (!name || !*name) {
    return std::make_unique<UnavailableInputSink>(no_display_reason());
  }
  auto connection = X11Connection::open(name);
  if (!connection) {
    return std::make_unique<UnavailableInputSink>(std::string("cannot open X11 display ") + name);
  }
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(connection->get(), &event_base, &error_base, &major, &minor)) {
    return std::make_unique<UnavailableInputSink>("the X server has no XTEST extension");
  }
  return std::make_unique<XTestInputSink>(std::move(connection));
}

}  // namespace mirrant
