/*
 * Checks the compiled keymaps against the real xkbcommon library and its installed layout data.
 * Key lookups run the same chain as the backend, from virtual key to keysym to evdev code, so a
 * wrong entry in either step fails a case.
 */
#include "input/wayland_keymap.h"

#include "input/x11_keysyms.h"

#include <gtest/gtest.h>

namespace mirrant {
namespace {

struct Case {
  const char* name;
  const char* layout;
  std::uint16_t virtual_key;
  std::uint32_t evdev_code;
};

class KeymapPositions : public testing::TestWithParam<Case> {};

// Virtual keys name US key positions; the keymap says which evdev code sits
// there (linux/input-event-codes.h).
TEST_P(KeymapPositions, FindsTheKeyOfAVirtualKey) {
  auto keymap = XkbKeymap::compile(GetParam().layout);
  ASSERT_TRUE(keymap);
  auto keysym = keysym_for_virtual_key(GetParam().virtual_key);
  ASSERT_TRUE(keysym);
  // Comparing the optional with a plain number also fails when no key was found.
  EXPECT_EQ(keymap->evdev_code_for(*keysym), GetParam().evdev_code);
}

// 0x61 is the virtual key of keypad 1 here, not the keysym of "a". It must find 79 while '1' finds
// 2, so the two digit keys stay apart.
INSTANTIATE_TEST_SUITE_P(Keys, KeymapPositions,
                         testing::Values(Case{"us_a", "us", 'A', 30}, Case{"us_y", "us", 'Y', 21},
                                         Case{"us_z", "us", 'Z', 44}, Case{"us_digit_1", "us", '1', 2},
                                         Case{"us_keypad_1", "us", 0x61, 79},
                                         Case{"us_return", "us", 0x0D, 28}, Case{"us_left", "us", 0x25, 105},
                                         Case{"us_f5", "us", 0x74, 63}, Case{"us_right_ctrl", "us", 0xA3, 97},
                                         Case{"us_semicolon", "us", 0xBA, 39},
                                         // On a German keymap y and z trade places.
                                         Case{"de_y", "de", 'Y', 44}, Case{"de_z", "de", 'Z', 21}),
                         [](const testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

TEST(Keymap, UnknownLayoutDoesNotCompile) {
  EXPECT_EQ(XkbKeymap::compile("no-such-layout"), nullptr);
}

TEST(Keymap, TextIsACompleteKeymap) {
  auto keymap = XkbKeymap::compile("us");
  ASSERT_TRUE(keymap);
  const std::string text = keymap->text();
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(text.rfind("xkb_keymap {", 0), 0u);
  EXPECT_NE(text.find("xkb_symbols"), std::string::npos);
}

}  // namespace
}  // namespace mirrant
