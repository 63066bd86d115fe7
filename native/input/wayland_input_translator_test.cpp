/*
 * Runs sequences of records through a translator whose devices write each request down as text,
 * then compares the whole list, so order, missing frames and extra requests all count. The table
 * covers records that must succeed, and a separate test covers refusals. The keymap is a small
 * lambda, so no compositor or XKB library is involved.
 */
#include "input/wayland_input_translator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mirrant {
namespace {

// Writes each request as a line, so a case reads as what the compositor gets.
class RecordingDevices : public VirtualInputDevices {
 public:
  std::vector<std::string> requests;
  void pointer_motion_absolute(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                               std::uint32_t height) override {
    requests.push_back("motion " + std::to_string(x) + "," + std::to_string(y) + " of " +
                       std::to_string(width) + "x" + std::to_string(height));
  }
  void pointer_button(std::uint32_t button, bool pressed) override {
    requests.push_back("button " + std::to_string(button) + (pressed ? " down" : " up"));
  }
  void pointer_wheel(std::uint32_t axis, std::int32_t steps) override {
    requests.push_back("wheel " + std::to_string(axis) + " " + std::to_string(steps));
  }
  void pointer_frame() override { requests.push_back("frame"); }
  void key(std::uint32_t code, bool pressed) override {
    requests.push_back("key " + std::to_string(code) + (pressed ? " down" : " up"));
  }
  bool type_character(char32_t character) override {
    // The number after U+ is decimal here: U+03A9 is written as 937 and U+1F600 as 128512.
    requests.push_back("type U+" + std::to_string(static_cast<unsigned>(character)));
    // Reports success, so typing never produces an error in these tests.
    return true;
  }
};

// A keymap with just the keys the cases use: a (30), Return (28).
WaylandInputTranslator translator() {
  // The keys are keysyms, not virtual keys: virtual key 'A' has to be turned into the lower-case
  // keysym 0x61 before this lookup finds 30.
  return WaylandInputTranslator([](unsigned long keysym) -> std::optional<std::uint32_t> {
    if (keysym == 0x61) return 30;
    if (keysym == 0xff0d) return 28;
    return std::nullopt;
  });
}

using namespace mouse_flags;
// Of these flags the translator tests just kAbsolute; the other two do not change the requests.
constexpr std::uint32_t kMoveFlags = kMove | kAbsolute | kVirtualDesk;

// The records of a case go to one translator in order, so wheel remainders and surrogate halves
// carry over within a case.
struct Case {
  const char* name;
  std::vector<InputRecord> records;
  LayoutSize layout;
  std::vector<std::string> requests;
};

class WaylandTranslation : public testing::TestWithParam<Case> {};

TEST_P(WaylandTranslation, SendsTheseRequests) {
  // A new translator for each case keeps a remainder left by one from reaching the next.
  auto t = translator();
  RecordingDevices devices;
  for (const InputRecord& record : GetParam().records) {
    // Success is required even of records that send nothing, such as a partial wheel turn or a
    // lone surrogate half.
    EXPECT_EQ(t.apply(record, GetParam().layout, devices), std::nullopt);
  }
  EXPECT_EQ(devices.requests, GetParam().requests);
}

// Two outputs side by side, 1920x1080 and 1280x720 at (1920, 200): the
// layout is 3200x1080 and a desktop fraction lands on its pixel as under X11.
constexpr LayoutSize kTwoOutputs{3200, 1080};

// Some expected values worked through: 52444 * 3199 / 65535 is about 2559.98, so x is 2560, and
// 34013 * 1079 / 65535 is about 560.01, so y is 560. Buttons 272 to 276 are 0x110 to 0x114 in
// decimal. Wheel amounts 60, 30 and 30 reach 120 at the third record, which sends one detent,
// negated to -1 because vertical signs are flipped. The horizontal turn keeps its sign. 120 * 5000
// is 5000 detents, cut to 100. Case names become part of the test names, so they stick to letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Records, WaylandTranslation,
    testing::Values(
        Case{"corners_of_two_outputs",
             {MouseRecord{0, 0, 0, kMoveFlags}, MouseRecord{65535, 65535, 0, kMoveFlags}},
             kTwoOutputs,
             {"motion 0,0 of 3200x1080", "frame", "motion 3199,1079 of 3200x1080", "frame"}},
        Case{"centre_of_second_output",
             // (1920 + 640, 200 + 360) of 3199x1079 steps: 2560/3199, 560/1079.
             {MouseRecord{52444, 34013, 0, kMoveFlags}},
             kTwoOutputs,
             {"motion 2560,560 of 3200x1080", "frame"}},
        Case{"buttons",
             {MouseRecord{0, 0, 0, kLeftDown}, MouseRecord{0, 0, 0, kLeftUp},
              MouseRecord{0, 0, 0, kRightDown}, MouseRecord{0, 0, 0, kMiddleUp},
              MouseRecord{0, 0, kXButton1, kXDown}, MouseRecord{0, 0, kXButton2, kXUp}},
             kTwoOutputs,
             {"button 272 down", "frame", "button 272 up", "frame", "button 273 down", "frame",
              "button 274 up", "frame", "button 275 down", "frame", "button 276 up", "frame"}},
        Case{"wheel_away_scrolls_up_right_is_positive",
             {MouseRecord{0, 0, 240, kWheel}, MouseRecord{0, 0, -120, kWheel},
              MouseRecord{0, 0, 120, kHWheel}},
             kTwoOutputs,
             {"wheel 0 -2", "frame", "wheel 0 1", "frame", "wheel 1 1", "frame"}},
        Case{"partial_wheel_amounts_add_up",
             {MouseRecord{0, 0, 60, kWheel}, MouseRecord{0, 0, 30, kWheel}, MouseRecord{0, 0, 30, kWheel}},
             kTwoOutputs,
             {"wheel 0 -1", "frame"}},
        Case{"huge_wheel_is_capped",
             {MouseRecord{0, 0, 120 * 5000, kWheel}},
             kTwoOutputs,
             {"wheel 0 -100", "frame"}},
        Case{"keys_by_place",
             // KeyY, right Ctrl (extended), Left arrow (extended): evdev 21, 97, 105.
             {KeyboardRecord{0, 0x15, kKeyEventScanCode},
              KeyboardRecord{0, 0x1D, kKeyEventScanCode | kKeyEventExtendedKey},
              KeyboardRecord{0, 0x4B, kKeyEventScanCode | kKeyEventExtendedKey | kKeyEventKeyUp}},
             kTwoOutputs,
             {"key 21 down", "key 97 down", "key 105 up"}},
        Case{"typed_text_once_per_character_surrogates_joined",
             // "Ω" then "😀" (U+1F600, D83D DE00), each unit pressed and released.
             {KeyboardRecord{0, 0x03A9, kKeyEventUnicode},
              KeyboardRecord{0, 0x03A9, kKeyEventUnicode | kKeyEventKeyUp},
              KeyboardRecord{0, 0xD83D, kKeyEventUnicode},
              KeyboardRecord{0, 0xD83D, kKeyEventUnicode | kKeyEventKeyUp},
              KeyboardRecord{0, 0xDE00, kKeyEventUnicode},
              KeyboardRecord{0, 0xDE00, kKeyEventUnicode | kKeyEventKeyUp},
              // A lone low half types nothing.
              KeyboardRecord{0, 0xDC00, kKeyEventUnicode}},
             kTwoOutputs,
             {"type U+937", "type U+128512"}},
        Case{"keys_by_keymap",
             {KeyboardRecord{'A', 0, 0}, KeyboardRecord{'A', 0, kKeyEventKeyUp}, KeyboardRecord{0x0D, 0, 0}},
             kTwoOutputs,
             {"key 30 down", "key 30 up", "key 28 down"}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Each refusal comes from a different branch: a layout without size, a virtual key the keymap
// lacks, and a scan code without an evdev code. The details are compared in full because they name
// the offending value in hex.
TEST(WaylandTranslationErrors, NamesWhatCannotBeSent) {
  auto t = translator();
  RecordingDevices devices;
  auto no_outputs = t.apply(MouseRecord{10, 10, 0, kMoveFlags}, {0, 0}, devices);
  ASSERT_TRUE(no_outputs);
  EXPECT_EQ(no_outputs->detail, "the compositor reports no outputs");
  // 'B' is 0x42, the value the message must show; the small keymap has no key for it.
  auto unmapped = t.apply(KeyboardRecord{'B', 0, 0}, kTwoOutputs, devices);
  ASSERT_TRUE(unmapped);
  EXPECT_EQ(unmapped->kind, InputError::Kind::kOs);
  EXPECT_EQ(unmapped->detail, "no Wayland key for virtual key 0x42");
  auto no_scan = t.apply(KeyboardRecord{0, 0x7F, kKeyEventScanCode}, kTwoOutputs, devices);
  ASSERT_TRUE(no_scan);
  EXPECT_EQ(no_scan->detail, "no Wayland key for scan code 0x7F");
  // Checked after all three, so a refused record must not leave even a frame behind.
  EXPECT_TRUE(devices.requests.empty());
}

}  // namespace
}  // namespace mirrant
