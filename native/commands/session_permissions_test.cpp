#include "commands/session_permissions.h"

#include <gtest/gtest.h>

namespace mirrant {
namespace {

using nlohmann::json;

TEST(decode_session_permissions, ReadsAllFourFlagsAndIgnoresOthers) {
  auto decoded = decode_session_permissions(json::parse(
      R"({"allow_control":true,"allow_clipboard":false,
          "allow_file_transfer":true,"allow_audio":false,"future":1})"));
  ASSERT_TRUE(std::holds_alternative<SessionPermissions>(decoded));
  EXPECT_EQ(std::get<SessionPermissions>(decoded), (SessionPermissions{true, false, true, false}));
}

TEST(decode_session_permissions, EveryFlagIsARequiredBoolean) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"allow_control":true,"allow_clipboard":true,"allow_file_transfer":true})",
       "missing field `allow_audio`"},
      {R"({"allow_clipboard":true,"allow_file_transfer":true,"allow_audio":true})",
       "missing field `allow_control`"},
      {R"({"allow_control":1,"allow_clipboard":true,"allow_file_transfer":true,"allow_audio":true})",
       "invalid type for field `allow_control`: expected a boolean"},
      {R"({"allow_control":true,"allow_clipboard":null,"allow_file_transfer":true,"allow_audio":true})",
       "invalid type for field `allow_clipboard`: expected a boolean"},
      {R"({"allow_control":true,"allow_clipboard":true,"allow_file_transfer":"yes","allow_audio":true})",
       "invalid type for field `allow_file_transfer`: expected a boolean"},
      {R"([true,true,true,true])", "invalid type: expected an object"},
      {R"(null)", "invalid type: expected an object"},
  };
  for (const auto& [text, reason] : cases) {
    auto decoded = decode_session_permissions(json::parse(text));
    ASSERT_TRUE(std::holds_alternative<std::string>(decoded)) << text;
    EXPECT_EQ(std::get<std::string>(decoded), reason) << text;
  }
}

}  // namespace
}  // namespace mirrant
