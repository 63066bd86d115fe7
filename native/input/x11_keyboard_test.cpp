// Keyboard injection on a German host layout, read back by a window the way
// an application reads it: physical keys land at their place, characters
// arrive as typed whatever the layout and the modifiers held.
#include "input/input_injector.h"
#include "input/key_map.h"
#include "input/testing/private_x_server.h"
#include "input/testing/x_key_reader.h"
#include "input/x11_input_sink.h"
#include "input/x11_keysyms.h"

#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros (None, Bool) clash with its templates.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace mirrant {
namespace {

using namespace std::chrono_literals;
using testing::PrivateXServer;
using testing::XKeyReader;

class GermanHostKeyboard : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = PrivateXServer::start(640, 480);
    ASSERT_TRUE(server_) << "Xvfb did not start";
    std::string command = "setxkbmap -display " + server_->display_name() + " de";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    reader_ = XKeyReader::open(server_->display_name().c_str());
    ASSERT_TRUE(reader_) << "no key reader window";
    injector_.emplace(create_x11_input_sink(server_->display_name().c_str()));
  }

  void inject_all(const std::vector<InputEvent>& events) {
    for (const InputEvent& event : events) {
      auto error = injector_->inject(event);
      ASSERT_FALSE(error.has_value()) << error->text();
    }
  }

  static std::vector<InputEvent> tap(const char* code) {
    return {Key{code, std::nullopt, true}, Key{code, std::nullopt, false}};
  }

  std::vector<KeySym> keyboard_mapping() {
    Display* display = reader_->display();
    int min = 0, max = 0, per_keycode = 0;
    XDisplayKeycodes(display, &min, &max);
    KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(min), max - min + 1, &per_keycode);
    std::vector<KeySym> mapping(syms, syms + (max - min + 1) * per_keycode);
    XFree(syms);
    return mapping;
  }

  unsigned locked_modifiers() {
    XkbStateRec state{};
    XkbGetState(reader_->display(), XkbUseCoreKbd, &state);
    return state.locked_mods;
  }

  std::optional<PrivateXServer> server_;
  std::unique_ptr<XKeyReader> reader_;
  std::optional<InputInjector> injector_;
};

// The keycodes every evdev-based keymap gives these places (its <AC01>,
// <RCTL>, <KPEN> ...): a wrong entry in either table presses another key.
TEST(XkbKeycodeForScan, WebCodesLandOnTheirEvdevKeys) {
  struct Case {
    const char* code;
    unsigned keycode;
  };
  const Case cases[] = {
      {"KeyA", 38},
      {"KeyY", 29},
      {"KeyZ", 52},
      {"Enter", 36},
      {"NumpadEnter", 104},
      {"ControlLeft", 37},
      {"ControlRight", 105},
      {"AltRight", 108},
      {"ArrowUp", 111},
      {"ArrowLeft", 113},
      {"Delete", 119},
      {"NumLock", 77},
      {"Pause", 127},
      {"PrintScreen", 107},
      {"MetaLeft", 133},
      {"ContextMenu", 135},
      {"IntlBackslash", 94},
      {"F12", 96},
      {"F13", 191},
      {"F24", 202},
      {"IntlRo", 97},
      {"IntlYen", 132},
      {"NumpadEqual", 125},
      {"NumpadDivide", 106},
      {"AudioVolumeMute", 121},
      {"BrowserBack", 166},
  };
  for (const Case& c : cases) {
    auto scan = scan_code_for(c.code);
    ASSERT_TRUE(scan.has_value()) << c.code;
    EXPECT_EQ(xkb_keycode_for_scan(scan->scan, scan->extended), std::optional<unsigned>(c.keycode)) << c.code;
  }
}

TEST_F(GermanHostKeyboard, PhysicalKeysTypeWhatTheHostLayoutHasAtThatPlace) {
  struct Case {
    std::vector<const char*> codes;
    std::string typed;
  };
  const Case cases[] = {
      {{"KeyY", "KeyZ"}, "zy"},
      {{"KeyQ", "Digit2", "Minus"}, "q2ß"},
      {{"BracketLeft", "Semicolon", "Quote"}, "üöä"},
      {{"IntlBackslash", "Numpad7", "NumpadDivide"}, "<7/"},
  };
  inject_all({LockKeys{false, true}});
  for (const Case& c : cases) {
    for (const char* code : c.codes) inject_all(tap(code));
    EXPECT_EQ(reader_->read_until(c.typed, 2s), c.typed);
  }
  inject_all({Key{"ShiftLeft", std::nullopt, true}});
  inject_all(tap("KeyY"));
  inject_all({Key{"ShiftLeft", std::nullopt, false}});
  EXPECT_EQ(reader_->read_until("Z", 2s), "Z");
}

TEST_F(GermanHostKeyboard, CharactersArriveExactlyWhateverIsHeld) {
  struct Case {
    const char* name;
    std::vector<InputEvent> before;
    std::string text;
    std::vector<InputEvent> after;
  };
  const Case cases[] = {
      {"nothing held", {}, "zäß€@|", {}},
      {"Shift held",
       {Key{"ShiftLeft", std::nullopt, true}},
       "AaZ@1",
       {Key{"ShiftLeft", std::nullopt, false}}},
      {"Caps Lock on", {LockKeys{true, false}}, "aBü", {LockKeys{false, false}}},
      {"AltGr held", {Key{"AltRight", std::nullopt, true}}, "@q€e", {Key{"AltRight", std::nullopt, false}}},
      {"Ctrl held", {Key{"ControlLeft", std::nullopt, true}}, "c", {Key{"ControlLeft", std::nullopt, false}}},
  };
  for (const Case& c : cases) {
    inject_all(c.before);
    inject_all({Text{c.text}});
    inject_all(c.after);
    EXPECT_EQ(reader_->read_until(c.text, 2s), c.text) << c.name;
  }
  // The held keys are down again afterwards: Shift still makes capitals.
  inject_all({Key{"ShiftLeft", std::nullopt, true}, Text{"x"}});
  inject_all(tap("KeyX"));
  inject_all({Key{"ShiftLeft", std::nullopt, false}});
  EXPECT_EQ(reader_->read_until("xX", 2s), "xX");
}

TEST_F(GermanHostKeyboard, CharactersTheLayoutLacksArriveAndTheKeymapIsRestored) {
  const auto before = keyboard_mapping();
  inject_all({Text{"Ω"}, Text{"😀"}, Text{"aΩ"}});
  EXPECT_EQ(reader_->read_until("Ω😀aΩ", 3s), "Ω😀aΩ");
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  while (keyboard_mapping() != before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(keyboard_mapping(), before);
}

TEST_F(GermanHostKeyboard, LockKeysFollowTheViewer) {
  struct Case {
    LockKeys wanted;
  };
  const Case cases[] = {{{true, false}}, {{true, false}}, {{false, true}}, {{true, true}}, {{false, false}}};
  const unsigned num_lock = XkbKeysymToModifiers(reader_->display(), XK_Num_Lock);
  ASSERT_NE(num_lock, 0u);
  for (const Case& c : cases) {
    inject_all({c.wanted});
    unsigned locked = locked_modifiers();
    EXPECT_EQ((locked & LockMask) != 0, c.wanted.caps_lock);
    EXPECT_EQ((locked & num_lock) != 0, c.wanted.num_lock);
  }
}

}  // namespace
}  // namespace mirrant
