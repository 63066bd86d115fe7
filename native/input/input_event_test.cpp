#include "input/input_event.h"

#include <gtest/gtest.h>

#include <string>

namespace mirrant {
namespace {

using nlohmann::json;

InputEvent decode_ok(const json& value) {
  auto decoded = decode_input_event(value);
  if (auto* error = std::get_if<InputDecodeError>(&decoded)) {
    ADD_FAILURE() << value.dump() << " was refused: " << error->reason;
    return MouseMove{};
  }
  return std::get<InputEvent>(decoded);
}

TEST(decode_input_event, MouseMoveTakesIntegersAndFloats) {
  auto move = std::get<MouseMove>(decode_ok(json::parse(R"({"kind":"mouse_move","x":1,"y":0.25})")));
  EXPECT_EQ(move.x, 1.0);
  EXPECT_EQ(move.y, 0.25);
}

TEST(decode_input_event, MouseButtonReadsEveryButtonKind) {
  const std::pair<const char*, ButtonKind> cases[] = {
      {"left", ButtonKind::kLeft}, {"right", ButtonKind::kRight},     {"middle", ButtonKind::kMiddle},
      {"back", ButtonKind::kBack}, {"forward", ButtonKind::kForward},
  };
  for (const auto& [name, kind] : cases) {
    auto click =
        std::get<MouseButton>(decode_ok({{"kind", "mouse_button"}, {"button", name}, {"pressed", true}}));
    EXPECT_EQ(click.button, kind) << name;
    EXPECT_TRUE(click.pressed);
  }
}

TEST(decode_input_event, MouseWheelKeepsTheInt32Extremes) {
  auto wheel = std::get<MouseWheel>(
      decode_ok(json::parse(R"({"kind":"mouse_wheel","delta_x":-2147483648,"delta_y":2147483647})")));
  EXPECT_EQ(wheel.delta_x, INT32_MIN);
  EXPECT_EQ(wheel.delta_y, INT32_MAX);
}

TEST(decode_input_event, KeyVirtualKeyMayBeAbsentNullOrAnInteger) {
  auto absent = std::get<Key>(decode_ok(json::parse(R"({"kind":"key","code":"KeyA","pressed":true})")));
  EXPECT_EQ(absent.code, "KeyA");
  EXPECT_FALSE(absent.virtual_key.has_value());

  auto null = std::get<Key>(
      decode_ok(json::parse(R"({"kind":"key","code":"KeyA","virtual_key":null,"pressed":false})")));
  EXPECT_FALSE(null.virtual_key.has_value());
  EXPECT_FALSE(null.pressed);

  auto given = std::get<Key>(
      decode_ok(json::parse(R"({"kind":"key","code":"Nothing","virtual_key":65535,"pressed":true})")));
  EXPECT_EQ(given.virtual_key, 65535);
}

TEST(decode_input_event, TextIsAtMostSixtyFourUtf16Units) {
  struct Case {
    std::string text;
    bool accepted;
  };
  const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
  std::string thirty_two_emoji;
  for (int i = 0; i < 32; ++i) thirty_two_emoji += emoji;
  const Case cases[] = {
      {"", true},
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {thirty_two_emoji, true},
      {thirty_two_emoji + "a", false},
      // 64 characters but 128 bytes of UTF-8: units count, not bytes.
      {[] {
         std::string s;
         for (int i = 0; i < 64; ++i) s += "\xC3\xA4";
         return s;
       }(),
       true},
  };
  for (const Case& c : cases) {
    auto decoded = decode_input_event(json{{"kind", "text"}, {"text", c.text}});
    EXPECT_EQ(std::holds_alternative<InputEvent>(decoded), c.accepted) << c.text.size() << " bytes";
    if (c.accepted) {
      EXPECT_EQ(std::get<Text>(std::get<InputEvent>(decoded)).text, c.text);
    }
  }
}

TEST(decode_input_event, TextRefusesMalformedUtf8) {
  // A JSON value built in memory can hold any bytes; the parser would refuse them.
  for (const char* bytes : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\xFF"}) {
    auto decoded = decode_input_event(json{{"kind", "text"}, {"text", bytes}});
    auto* error = std::get_if<InputDecodeError>(&decoded);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->reason, "invalid value for field `text`: not valid UTF-8");
  }
}

TEST(decode_input_event, LockKeysReadsBothLocks) {
  auto locks =
      std::get<LockKeys>(decode_ok(json::parse(R"({"kind":"lock_keys","caps_lock":true,"num_lock":false})")));
  EXPECT_TRUE(locks.caps_lock);
  EXPECT_FALSE(locks.num_lock);
}

TEST(decode_input_event, IgnoresMembersItDoesNotRead) {
  auto move = std::get<MouseMove>(
      decode_ok(json::parse(R"({"kind":"mouse_move","x":0.5,"y":0.5,"display":2,"extra":"x"})")));
  EXPECT_EQ(move.x, 0.5);
}

TEST(decode_input_event, RefusesMalformedEvents) {
  struct Case {
    const char* text;
    const char* reason_part;
  };
  const Case cases[] = {
      {R"([1,2])", "object"},
      {R"("mouse_move")", "object"},
      {R"({"x":0.5,"y":0.5})", "`kind`"},
      {R"({"kind":3,"x":0.5,"y":0.5})", "`kind`"},
      {R"({"kind":"Mouse_Move","x":0.5,"y":0.5})", "unknown variant `Mouse_Move`"},
      {R"({"kind":"touch","x":0.5,"y":0.5})", "unknown variant `touch`"},
      {R"({"kind":"mouse_move","x":0.5})", "missing field `y`"},
      {R"({"kind":"mouse_move","x":"0.5","y":0.5})", "`x`"},
      {R"({"kind":"mouse_move","x":null,"y":0.5})", "`x`"},
      {R"({"kind":"mouse_button","button":"Left","pressed":true})", "unknown variant `Left`"},
      {R"({"kind":"mouse_button","button":"left"})", "missing field `pressed`"},
      {R"({"kind":"mouse_button","button":"left","pressed":1})", "`pressed`"},
      {R"({"kind":"mouse_wheel","delta_x":0})", "missing field `delta_y`"},
      {R"({"kind":"mouse_wheel","delta_x":1.5,"delta_y":0})", "`delta_x`"},
      {R"({"kind":"mouse_wheel","delta_x":120.0,"delta_y":0})", "`delta_x`"},
      {R"({"kind":"mouse_wheel","delta_x":0,"delta_y":2147483648})", "`delta_y`"},
      {R"({"kind":"mouse_wheel","delta_x":-2147483649,"delta_y":0})", "`delta_x`"},
      {R"({"kind":"key","pressed":true})", "missing field `code`"},
      {R"({"kind":"key","code":"KeyA","virtual_key":65536,"pressed":true})", "`virtual_key`"},
      {R"({"kind":"key","code":"KeyA","virtual_key":-1,"pressed":true})", "`virtual_key`"},
      {R"({"kind":"key","code":"KeyA","virtual_key":"0x41","pressed":true})", "`virtual_key`"},
      {R"({"kind":"key","code":"KeyA","virtual_key":65.0,"pressed":true})", "`virtual_key`"},
      {R"({"kind":"key","code":"KeyA"})", "missing field `pressed`"},
      {R"({"kind":"text"})", "missing field `text`"},
      {R"({"kind":"text","text":7})", "`text`"},
      {R"({"kind":"text","text":"a\nb"})", "control characters"},
      {R"({"kind":"text","text":"\u0000"})", "control characters"},
      {R"({"kind":"text","text":"\u007f"})", "control characters"},
      {R"({"kind":"text","text":"\u0085"})", "control characters"},
      {R"({"kind":"lock_keys","caps_lock":true})", "missing field `num_lock`"},
      {R"({"kind":"lock_keys","caps_lock":"on","num_lock":false})", "`caps_lock`"},
  };
  for (const Case& c : cases) {
    auto decoded = decode_input_event(json::parse(c.text));
    auto* error = std::get_if<InputDecodeError>(&decoded);
    ASSERT_NE(error, nullptr) << c.text << " was accepted";
    EXPECT_NE(error->reason.find(c.reason_part), std::string::npos) << c.text << " -> " << error->reason;
  }
}

}  // namespace
}  // namespace mirrant
