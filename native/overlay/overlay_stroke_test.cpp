/*
 * Feeds decode_overlay_stroke a valid stroke with one or a few fields changed, and checks either
 * the decoded fields or the exact refusal text. Each test starts from valid_stroke(), so the
 * changed field is the only possible cause of a refusal. The reason strings are compared whole, so
 * rewording one in the decoder breaks the table here.
 */
#include "overlay/overlay_stroke.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace mirrant {
namespace {

using json = nlohmann::json;

json valid_stroke() {
  // The second point mixes the integer 1 with a fraction, so integers are shown to count as
  // coordinates. There is no keep, which lets the tests cover its absence.
  return json{{"color", "#38bdf8"}, {"width", 3.5}, {"points", {{0.0, 0.25}, {1, 0.75}}}};
}

TEST(DecodeOverlayStroke, ReadsColourWidthPointsAndKeep) {
  json value = valid_stroke();
  value["keep"] = true;
  auto decoded = decode_overlay_stroke(value);
  // The streamed std::get is evaluated only when the assertion fails; on a decoded stroke it would
  // throw, as the variant holds no string then.
  ASSERT_TRUE(std::holds_alternative<OverlayStroke>(decoded)) << std::get<std::string>(decoded);
  const auto& stroke = std::get<OverlayStroke>(decoded);
  EXPECT_EQ(stroke.color, (StrokeColor{0x38, 0xbd, 0xf8}));
  EXPECT_DOUBLE_EQ(stroke.width, 3.5);
  ASSERT_EQ(stroke.points.size(), 2u);
  EXPECT_EQ(stroke.points[1], (DesktopPoint{1.0, 0.75}));
  EXPECT_TRUE(stroke.keep);
}

TEST(DecodeOverlayStroke, KeepAbsentOrNullFades) {
  json value = valid_stroke();
  EXPECT_FALSE(std::get<OverlayStroke>(decode_overlay_stroke(value)).keep);
  value["keep"] = nullptr;
  EXPECT_FALSE(std::get<OverlayStroke>(decode_overlay_stroke(value)).keep);
}

TEST(DecodeOverlayStroke, AcceptsUpperCaseHexAndTheLargestBounds) {
  json value = valid_stroke();
  value["color"] = "#EF4444";
  value["width"] = 64;
  value["points"] = json::array();
  // Exactly 2048 points, each on the limits 0 and 1, so both ends of the coordinate range and the
  // largest count are accepted together.
  for (std::size_t i = 0; i < kMaxStrokePoints; ++i) value["points"].push_back({0, 1});
  auto decoded = decode_overlay_stroke(value);
  ASSERT_TRUE(std::holds_alternative<OverlayStroke>(decoded)) << std::get<std::string>(decoded);
  EXPECT_EQ(std::get<OverlayStroke>(decoded).color, (StrokeColor{0xef, 0x44, 0x44}));
}

TEST(DecodeOverlayStroke, RefusesWithAFixedReason) {
  json too_many = json::array();
  // The <= makes this 2049 points, one more than allowed.
  for (std::size_t i = 0; i <= kMaxStrokePoints; ++i) too_many.push_back({0.5, 0.5});
  struct Case {
    const char* key;
    json value;
    const char* reason;
  };
  // Each row changes one key. "#38bdf" fails on its length, while "#38bdfg" has the right length
  // and fails on the digit g.
  const Case cases[] = {
      {"color", nullptr, "color must be a string"},
      {"color", "red", "color must be of the form #rrggbb"},
      {"color", "#38bdf", "color must be of the form #rrggbb"},
      {"color", "#38bdfg", "color must be of the form #rrggbb"},
      {"width", "3", "width must be a number"},
      {"width", 0, "width must be greater than 0 and at most 64"},
      {"width", -1, "width must be greater than 0 and at most 64"},
      {"width", 64.5, "width must be greater than 0 and at most 64"},
      {"points", json::object(), "points must be an array"},
      {"points", {{0.5, 0.5}}, "points must hold 2 to 2048 points"},
      {"points", too_many, "points must hold 2 to 2048 points"},
      {"points", {{0.5, 0.5}, {0.5, 1.01}}, "each point must be [x, y] with both from 0 to 1"},
      {"points", {{0.5, 0.5}, {-0.01, 0}}, "each point must be [x, y] with both from 0 to 1"},
      {"points", {{0.5, 0.5}, {0.5}}, "each point must be [x, y] with both from 0 to 1"},
      {"points", {{0.5, 0.5}, {0.5, 0.5, 0.5}}, "each point must be [x, y] with both from 0 to 1"},
      {"points", {{0.5, 0.5}, {"0.5", 0.5}}, "each point must be [x, y] with both from 0 to 1"},
      {"keep", 1, "keep must be a boolean"},
  };
  for (const Case& c : cases) {
    json value = valid_stroke();
    // A null in the table means the key is removed, so the first row tests a missing color, not a
    // null one.
    if (c.value.is_null()) {
      value.erase(c.key);
    } else {
      value[c.key] = c.value;
    }
    auto decoded = decode_overlay_stroke(value);
    ASSERT_TRUE(std::holds_alternative<std::string>(decoded)) << c.key << " " << c.value.dump();
    EXPECT_EQ(std::get<std::string>(decoded), c.reason) << c.key << " " << c.value.dump();
  }
  // Not part of the table, since an array has no keys to replace.
  EXPECT_EQ(std::get<std::string>(decode_overlay_stroke(json::array())), "stroke must be a JSON object");
}

}  // namespace
}  // namespace mirrant
