/*
 * Pins both directions of the page bridge. JSON text from the page becomes a BridgeCall or is
 * refused when its shape is wrong, and settle_call builds the parameters that carry the answer
 * back. The last test ties the script text to kBindingName.
 */
#include "bridge_script.h"

#include <gtest/gtest.h>

namespace mirrant {
namespace {

TEST(parse_bridge_call, AcceptsWhatTheScriptSends) {
  BridgeCall call;
  ASSERT_TRUE(parse_bridge_call(R"({"id":7,"name":"inject_input","args":{"event":{"kind":"key"}}})", call));
  EXPECT_EQ(call.id, 7);
  EXPECT_EQ(call.name, "inject_input");
  EXPECT_EQ(call.args["event"]["kind"], "key");

  // The call object is reused, so args must be reset to an empty object and not keep the event
  // parsed above.
  ASSERT_TRUE(parse_bridge_call(R"({"id":8,"name":"list_displays"})", call));
  EXPECT_EQ(call.args, nlohmann::json::object());
}

TEST(parse_bridge_call, RejectsMalformedPayloads) {
  for (std::string_view payload : {"", "not json", "[]", R"({"name":"x"})", R"({"id":"1","name":"x"})",
                                   R"({"id":1.5,"name":"x"})", R"({"id":1,"name":3})", R"({"id":1})"}) {
    BridgeCall call;
    EXPECT_FALSE(parse_bridge_call(payload, call)) << payload;
  }
}

TEST(settle_call, PassesTheAnswerAsArgumentsToAFixedFunction) {
  // The function text is the same for both outcomes. Answers travel only as argument values, so
  // quotes in an error message never become part of script source.
  const nlohmann::json resolved = settle_call(12, 3, true, nullptr);
  const nlohmann::json rejected = settle_call(12, 4, false, "no \"such\" command");
  EXPECT_EQ(resolved["functionDeclaration"], rejected["functionDeclaration"]);
  EXPECT_EQ(resolved["executionContextId"], 12);
  EXPECT_EQ(resolved["arguments"], nlohmann::json::parse(R"([{"value":3},{"value":true},{"value":null}])"));
  EXPECT_EQ(rejected["arguments"][1]["value"], false);
  EXPECT_EQ(rejected["arguments"][2]["value"], "no \"such\" command");
  const nlohmann::json object = settle_call(1, 5, true, {{"a", {1, 2}}});
  EXPECT_EQ(object["arguments"][2]["value"]["a"], nlohmann::json({1, 2}));
}

TEST(bridge_script, UsesTheBindingName) {
  EXPECT_NE(bridge_script().find(std::string(kBindingName)), std::string::npos);
}

}  // namespace
}  // namespace mirrant
