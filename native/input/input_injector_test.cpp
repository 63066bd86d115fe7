#include "input/input_injector.h"

#include "input/recording_input_sink.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace mirrant {
namespace {

using Records = std::vector<InputRecord>;
constexpr std::uint32_t kMove = 0xC001;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Records build(const InputEvent& event) {
  auto built = build_input_records(event);
  if (auto* error = std::get_if<InputError>(&built)) {
    ADD_FAILURE() << "unexpected error: " << error->text();
    return {};
  }
  return std::get<Records>(built);
}

TEST(build_input_records, MouseMoveClampsRoundsAndZeroesNonFinite) {
  struct Case {
    double x, y;
    std::int32_t dx, dy;
  };
  const Case cases[] = {
      {0.0, 0.0, 0, 0},
      {1.0, 1.0, 65535, 65535},
      {1.5, -0.2, 65535, 0},
      {0.5, 0.25, 32768, 16384},  // 32767.5 and 16383.75 round up
      {kInf, -kInf, 0, 0},
      {kNaN, 0.5, 0, 32768},
      {1e300, -1e300, 65535, 0},
      {std::numeric_limits<double>::denorm_min(), 0.999999, 0, 65535},
      {7.6295e-6, 7.6296e-6, 0, 1},  // either side of 0.5 / 65535
  };
  for (const Case& c : cases) {
    EXPECT_EQ(build(MouseMove{c.x, c.y}), (Records{MouseRecord{c.dx, c.dy, 0, kMove}})) << c.x << ", " << c.y;
  }
}

TEST(build_input_records, MouseButtonsUseFlagsAndXButtonData) {
  struct Case {
    ButtonKind button;
    bool pressed;
    std::uint32_t flags;
    std::int32_t data;
  };
  const Case cases[] = {
      {ButtonKind::kLeft, true, 0x0002, 0},    {ButtonKind::kLeft, false, 0x0004, 0},
      {ButtonKind::kRight, true, 0x0008, 0},   {ButtonKind::kRight, false, 0x0010, 0},
      {ButtonKind::kMiddle, true, 0x0020, 0},  {ButtonKind::kMiddle, false, 0x0040, 0},
      {ButtonKind::kBack, true, 0x0080, 1},    {ButtonKind::kBack, false, 0x0100, 1},
      {ButtonKind::kForward, true, 0x0080, 2}, {ButtonKind::kForward, false, 0x0100, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(build(MouseButton{c.button, c.pressed}), (Records{MouseRecord{0, 0, c.data, c.flags}}))
        << static_cast<int>(c.button) << " " << c.pressed;
  }
}

TEST(build_input_records, WheelSendsVerticalFirstAndSkipsZeroAxes) {
  struct Case {
    std::int32_t dx, dy;
    Records expected;
  };
  const Case cases[] = {
      {0, 0, {}},
      {0, -120, {MouseRecord{0, 0, -120, 0x0800}}},
      {240, 0, {MouseRecord{0, 0, 240, 0x1000}}},
      {-7, 120, {MouseRecord{0, 0, 120, 0x0800}, MouseRecord{0, 0, -7, 0x1000}}},
      {INT32_MIN, INT32_MAX, {MouseRecord{0, 0, INT32_MAX, 0x0800}, MouseRecord{0, 0, INT32_MIN, 0x1000}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(build(MouseWheel{c.dx, c.dy}), c.expected) << c.dx << "," << c.dy;
  }
}

TEST(build_input_records, KeysGoAsScanCodesUnlessAVirtualKeyIsGiven) {
  struct Case {
    Key key;
    KeyboardRecord expected;
  };
  constexpr std::uint32_t kScan = 0x0008;
  constexpr std::uint32_t kExtended = 0x0001;
  constexpr std::uint32_t kUp = 0x0002;
  const Case cases[] = {
      {{"KeyA", std::nullopt, true}, {0, 0x1E, kScan}},
      {{"KeyA", std::nullopt, false}, {0, 0x1E, kScan | kUp}},
      // The place, not the letter: on a German host these type "z" and "y".
      {{"KeyY", std::nullopt, true}, {0, 0x15, kScan}},
      {{"KeyZ", std::nullopt, true}, {0, 0x2C, kScan}},
      {{"Enter", std::nullopt, true}, {0, 0x1C, kScan}},
      {{"NumpadEnter", std::nullopt, true}, {0, 0x1C, kScan | kExtended}},
      {{"ArrowUp", std::nullopt, true}, {0, 0x48, kScan | kExtended}},
      {{"Numpad8", std::nullopt, true}, {0, 0x48, kScan}},
      {{"ControlRight", std::nullopt, false}, {0, 0x1D, kScan | kExtended | kUp}},
      {{"ControlLeft", std::nullopt, false}, {0, 0x1D, kScan | kUp}},
      {{"AltRight", std::nullopt, true}, {0, 0x38, kScan | kExtended}},
      {{"NumpadDivide", std::nullopt, true}, {0, 0x35, kScan | kExtended}},
      {{"Slash", std::nullopt, true}, {0, 0x35, kScan}},
      {{"MetaLeft", std::nullopt, true}, {0, 0x5B, kScan | kExtended}},
      {{"Delete", std::nullopt, true}, {0, 0x53, kScan | kExtended}},
      {{"NumLock", std::nullopt, true}, {0, 0x45, kScan | kExtended}},
      {{"Pause", std::nullopt, true}, {0, 0x45, kScan}},
      {{"PrintScreen", std::nullopt, true}, {0, 0x37, kScan | kExtended}},
      {{"IntlBackslash", std::nullopt, true}, {0, 0x56, kScan}},
      {{"F13", std::nullopt, true}, {0, 0x64, kScan}},
      // An explicit virtual key is used as given, even over a known code.
      {{"NoSuchKey", 0x5B, true}, {0x5B, 0, 0}},
      {{"KeyA", 0x42, true}, {0x42, 0, 0}},
      {{"", 0, false}, {0, 0, kUp}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(build(c.key), Records{c.expected}) << c.key.code;
  }
}

TEST(build_input_records, UnmappedKeyNamesTheCodeAsReceived) {
  for (const char* code : {"keya", "Key", "Digit", "F25", "Fn", ""}) {
    auto built = build_input_records(Key{code, std::nullopt, true});
    auto* error = std::get_if<InputError>(&built);
    ASSERT_NE(error, nullptr) << code;
    EXPECT_EQ(error->text(), std::string("unknown or unmapped key code: ") + code);
  }
}

TEST(build_input_records, TextIsTypedOneUtf16UnitAtATime) {
  constexpr std::uint32_t kUnicode = 0x0004;
  constexpr std::uint32_t kUp = 0x0002;
  auto typed = [&](std::initializer_list<std::uint16_t> units) {
    Records records;
    for (std::uint16_t unit : units) {
      records.push_back(KeyboardRecord{0, unit, kUnicode});
      records.push_back(KeyboardRecord{0, unit, kUnicode | kUp});
    }
    return records;
  };
  struct Case {
    const char* text;
    Records expected;
  };
  const Case cases[] = {
      {"", {}},
      {"a", typed({0x61})},
      {"zäß€", typed({0x7A, 0xE4, 0xDF, 0x20AC})},
      // Outside the BMP: the surrogate pair, high half first.
      {"😀", typed({0xD83D, 0xDE00})},
      {"Ω😀!", typed({0x03A9, 0xD83D, 0xDE00, 0x21})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(build(Text{c.text}), c.expected) << c.text;
  }
}

TEST(build_input_records, LockKeysToggleOnlyWhatDiffers) {
  constexpr std::uint32_t kScan = 0x0008;
  const Records caps{KeyboardRecord{0, 0x3A, kScan}, KeyboardRecord{0, 0x3A, kScan | 0x0002}};
  const Records num{KeyboardRecord{0, 0x45, kScan | 0x0001},
                    KeyboardRecord{0, 0x45, kScan | 0x0001 | 0x0002}};
  auto both = caps;
  both.insert(both.end(), num.begin(), num.end());
  struct Case {
    LockKeys wanted;
    std::optional<LockState> host;
    Records expected;
  };
  const Case cases[] = {
      {{true, false}, LockState{false, false}, caps},
      {{true, false}, LockState{true, false}, {}},
      {{false, true}, LockState{false, false}, num},
      {{false, false}, LockState{true, true}, both},
      // A host that cannot read its locks toggles nothing blindly.
      {{true, true}, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    auto built = build_input_records(c.wanted, c.host);
    ASSERT_TRUE(std::holds_alternative<Records>(built));
    EXPECT_EQ(std::get<Records>(built), c.expected) << c.wanted.caps_lock << c.wanted.num_lock;
  }
}

TEST(InputErrorText, EveryKindHasItsFixedText) {
  EXPECT_EQ(InputError::PermissionDenied().text(),
            "remote control permission is not granted for this session");
  EXPECT_EQ(InputError::Unsupported("no X").text(), "input injection is unavailable on this OS: no X");
  EXPECT_EQ(InputError::Os("SendInput failed (possibly blocked by UIPI / elevated "
                           "window)")
                .text(),
            "OS input API error: SendInput failed (possibly blocked by UIPI / "
            "elevated window)");
}

struct InjectorFixture : ::testing::Test {
  std::shared_ptr<RecordingInputSink::Log> log = std::make_shared<RecordingInputSink::Log>();
  InputInjector make_injector(std::optional<std::size_t> fail_at = std::nullopt) {
    return InputInjector(std::make_unique<RecordingInputSink>(log, fail_at));
  }
};

TEST_F(InjectorFixture, SendsEveryRecordOfAnEvent) {
  auto injector = make_injector();
  EXPECT_FALSE(injector.inject(MouseWheel{5, 10}).has_value());
  EXPECT_FALSE(injector.inject(MouseMove{0.5, 0.5}).has_value());
  EXPECT_EQ(*log, (Records{MouseRecord{0, 0, 10, 0x0800}, MouseRecord{0, 0, 5, 0x1000},
                           MouseRecord{32768, 32768, 0, kMove}}));
}

TEST_F(InjectorFixture, FailedVerticalWheelRecordEndsTheEvent) {
  auto injector = make_injector(/*fail_at=*/0);
  auto error = injector.inject(MouseWheel{120, 120});
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->kind, InputError::Kind::kOs);
  EXPECT_TRUE(log->empty());
}

TEST_F(InjectorFixture, FailedHorizontalRecordComesAfterTheVerticalOne) {
  auto injector = make_injector(/*fail_at=*/1);
  ASSERT_TRUE(injector.inject(MouseWheel{120, -120}).has_value());
  EXPECT_EQ(*log, (Records{MouseRecord{0, 0, -120, 0x0800}}));
}

TEST_F(InjectorFixture, UnknownKeySendsNothing) {
  auto injector = make_injector();
  auto error = injector.inject(Key{"Keya", std::nullopt, true});
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->kind, InputError::Kind::kUnknownKey);
  EXPECT_TRUE(log->empty());
}

TEST_F(InjectorFixture, LockKeysAskTheSinkHowTheHostStands) {
  auto sink = std::make_unique<RecordingInputSink>(log);
  sink->set_lock_state(LockState{false, true});
  InputInjector injector(std::move(sink));
  EXPECT_FALSE(injector.inject(LockKeys{true, true}).has_value());
  EXPECT_EQ(*log, (Records{KeyboardRecord{0, 0x3A, 0x0008}, KeyboardRecord{0, 0x3A, 0x000A}}));
}

TEST(InputInjector, UnavailableSinkRefusesEveryEventAlike) {
  InputInjector injector(std::make_unique<UnavailableInputSink>("no display"));
  const InputEvent events[] = {MouseMove{0.5, 0.5},
                               MouseWheel{0, 0},
                               Key{"Nope", std::nullopt, true},
                               MouseButton{ButtonKind::kLeft, true},
                               Text{"a"},
                               LockKeys{true, false}};
  for (const InputEvent& event : events) {
    auto error = injector.inject(event);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->text(), "input injection is unavailable on this OS: no display");
  }
}

}  // namespace
}  // namespace mirrant
