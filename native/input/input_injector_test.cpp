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

TEST(build_input_records, KeysUseTheTableOrTheExplicitVirtualKey) {
  struct Case {
    Key key;
    KeyboardRecord expected;
  };
  const Case cases[] = {
      {{"KeyA", std::nullopt, true}, {0x41, 0, 0}},
      {{"KeyA", std::nullopt, false}, {0x41, 0, 0x0002}},
      {{"NoSuchKey", 0x5B, true}, {0x5B, 0, 0}},
      // An explicit code wins even over a code that is in the table.
      {{"KeyA", 0x42, true}, {0x42, 0, 0}},
      {{"", 0, false}, {0, 0, 0x0002}},
      // No extended-key flag, not even for keys that are extended on Windows.
      {{"ArrowUp", std::nullopt, true}, {0x26, 0, 0}},
      {{"ControlRight", std::nullopt, false}, {0xA3, 0, 0x0002}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(build(c.key), Records{c.expected}) << c.key.code;
  }
  EXPECT_EQ(build(Key{"NumpadEnter", std::nullopt, true}), build(Key{"Enter", std::nullopt, true}));
}

TEST(build_input_records, UnmappedKeyNamesTheCodeAsReceived) {
  for (const char* code : {"keya", "Key", "Digit", "PrintScreen", "F13", ""}) {
    auto built = build_input_records(Key{code, std::nullopt, true});
    auto* error = std::get_if<InputError>(&built);
    ASSERT_NE(error, nullptr) << code;
    EXPECT_EQ(error->text(), std::string("unknown or unmapped key code: ") + code);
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

TEST(InputInjector, UnavailableSinkRefusesEveryEventAlike) {
  InputInjector injector(std::make_unique<UnavailableInputSink>("no display"));
  const InputEvent events[] = {MouseMove{0.5, 0.5}, MouseWheel{0, 0}, Key{"Nope", std::nullopt, true},
                               MouseButton{ButtonKind::kLeft, true}};
  for (const InputEvent& event : events) {
    auto error = injector.inject(event);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->text(), "input injection is unavailable on this OS: no display");
  }
}

}  // namespace
}  // namespace mirrant
