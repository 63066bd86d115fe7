/*
 * Tests the path from box coordinates and viewer records to portal calls, without a portal. A
 * recording implementation of the calls writes each one down as a line of text and can be told to
 * refuse, so the tests compare readable lists. The placement cases run over a two-screen layout
 * whose box starts at a negative desktop position, and the translation test sends records through
 * the real translator into the devices.
 */
#include "input/portal_input_devices.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace mirrant {
namespace {

// Records the call before returning `refusal`, so a refused call is listed too. An empty `refusal`
// means that every call is accepted.
class RecordingCalls : public PortalInputCalls {
 public:
  std::vector<std::string> calls;
  std::optional<std::string> refusal;

  std::optional<std::string> pointer_motion_absolute(std::uint32_t stream, double x, double y) override {
    char text[64];
    std::snprintf(text, sizeof text, "motion %u %.1f,%.1f", stream, x, y);
    return record(text);
  }
  std::optional<std::string> pointer_button(std::int32_t button, bool pressed) override {
    return record("button " + std::to_string(button) + (pressed ? " down" : " up"));
  }
  std::optional<std::string> pointer_axis_discrete(std::uint32_t axis, std::int32_t steps) override {
    return record("axis " + std::to_string(axis) + " " + std::to_string(steps));
  }
  std::optional<std::string> keyboard_keycode(std::int32_t code, bool pressed) override {
    return record("key " + std::to_string(code) + (pressed ? " down" : " up"));
  }
  std::optional<std::string> keyboard_keysym(std::int32_t keysym, bool pressed) override {
    char text[32];
    std::snprintf(text, sizeof text, "keysym 0x%X %s", static_cast<unsigned>(keysym),
                  pressed ? "down" : "up");
    return record(text);
  }

 private:
  std::optional<std::string> record(std::string call) {
    calls.push_back(std::move(call));
    return refusal;
  }
};

// Two screens side by side, the right one taller and the left one starting
// left of the desktop's origin.
const std::vector<PortalStream> kTwoScreens = {{40, -1366, 0, 1366, 700}, {41, 0, 0, 1024, 768}};

// One placement case; `name` becomes the suffix of the generated test name, so it must be unique
// and made of letters, digits or underscores.
struct Place {
  const char* name;
  std::uint32_t x, y;  // in the box around both screens
  StreamPoint expected;
};

class StreamPlaces : public testing::TestWithParam<Place> {};

TEST_P(StreamPlaces, LandOnTheScreenUnderThem) {
  EXPECT_EQ(locate_on_streams(kTwoScreens, GetParam().x, GetParam().y), GetParam().expected);
}

// The box is 2390 wide (1366 + 1024) and 768 high. Its column 1366 is therefore column 0 of the
// right screen, and its last column 2389 is 2389 - 1366 = 1023 there.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamPlaces,
    testing::Values(Place{"LeftTopCorner", 0, 0, {40, 0, 0}},
                    Place{"LeftLastPixel", 1365, 699, {40, 1365, 699}},
                    Place{"RightFirstPixel", 1366, 0, {41, 0, 0}},
                    Place{"RightBottomCorner", 2389, 767, {41, 1023, 767}},
                    // Below the shorter screen nothing is shown: the nearest edge takes it.
                    Place{"BelowTheShorterScreen", 100, 750, {40, 100, 699}},
                    Place{"PastTheBox", 5000, 5000, {41, 1023, 767}}),
    [](const auto& info) { return info.param.name; });

// An empty list and a stream of zero width both give a box without area, which must end in no
// place rather than a clamp to a negative maximum.
TEST(StreamPlaces, NoStreamsNoPlace) {
  EXPECT_EQ(locate_on_streams({}, 0, 0), std::nullopt);
  EXPECT_EQ(locate_on_streams({{40, 0, 0, 0, 700}}, 0, 0), std::nullopt);
}

using namespace mouse_flags;

TEST(PortalInputDevices, TurnViewerRecordsIntoSessionCalls) {
  RecordingCalls calls;
  PortalInputDevices devices(kTwoScreens, calls);
  // This lookup knows a single keysym, 0x61 (lower-case a), and places it at evdev code 30. The
  // records for virtual key 0x41 below can reach a key just through it.
  WaylandInputTranslator translator([](unsigned long keysym) -> std::optional<std::uint32_t> {
    if (keysym == 0x61) return 30;
    return std::nullopt;
  });
  const std::vector<InputRecord> records = {
      // The box's centre lies on the wider left screen, near its right edge.
      MouseRecord{32768, 32768, 0, kMove | kAbsolute | kVirtualDesk},
      MouseRecord{0, 0, 0, kLeftDown},
      MouseRecord{0, 0, 0, kLeftUp},
      MouseRecord{0, 0, -240, kWheel},
      KeyboardRecord{0x41, 0, 0},
      KeyboardRecord{0x41, 0, kKeyEventKeyUp},
      // A typed "Ω" goes as its keysym, whatever the host's layout holds.
      KeyboardRecord{0, 0x03A9, kKeyEventUnicode},
      KeyboardRecord{0, 0x03A9, kKeyEventUnicode | kKeyEventKeyUp},
  };
  for (const InputRecord& record : records) {
    // The error is read after every record, as the sink does, so a failure is tied to the record
    // that caused it.
    EXPECT_EQ(translator.apply(record, devices.layout(), devices), std::nullopt);
    EXPECT_EQ(devices.take_error(), std::nullopt);
  }
  // The centre is half of 2390 by 768, so 1195,384, which is inside the 1366-wide left screen. The
  // wheel amount of -240 is two notches of 120 and arrives with its sign reversed, as 2. The two
  // records for the typed character produce a single pair of keysym calls, since type_character()
  // sends both press and release.
  EXPECT_EQ(calls.calls, (std::vector<std::string>{"motion 40 1195.0,384.0", "button 272 down",
                                                   "button 272 up", "axis 0 2", "key 30 down", "key 30 up",
                                                   "keysym 0x7D9 down", "keysym 0x7D9 up"}));
}

// Two refused events leave one stored error, and the second read finds nothing because the first
// read cleared it.
TEST(PortalInputDevices, KeepTheFirstRefusalUntilRead) {
  RecordingCalls calls;
  calls.refusal = "the RemoteDesktop portal refused the input event";
  PortalInputDevices devices(kTwoScreens, calls);
  devices.pointer_button(272, true);
  devices.key(30, true);
  EXPECT_EQ(devices.take_error(), "the RemoteDesktop portal refused the input event");
  EXPECT_EQ(devices.take_error(), std::nullopt);
}

}  // namespace
}  // namespace mirrant
