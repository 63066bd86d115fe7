#include "bridge_script.h"

#include <gtest/gtest.h>

namespace mirrant {
namespace {

TEST(ParseBridgeCall, AcceptsWhatTheScriptSends) {
  BridgeCall call;
  ASSERT_TRUE(ParseBridgeCall(R"({"id":7,"name":"inject_input","args":{"event":{"kind":"key"}}})",
                              call));
  EXPECT_EQ(call.id, 7);
  EXPECT_EQ(call.name, "inject_input");
  EXPECT_EQ(call.args["event"]["kind"], "key");

  ASSERT_TRUE(ParseBridgeCall(R"({"id":8,"name":"list_displays"})", call));
  EXPECT_EQ(call.args, nlohmann::json::object());
}

TEST(ParseBridgeCall, RejectsMalformedPayloads) {
  for (std::string_view payload :
       {"", "not json", "[]", R"({"name":"x"})", R"({"id":"1","name":"x"})",
        R"({"id":1.5,"name":"x"})", R"({"id":1,"name":3})", R"({"id":1})"}) {
    BridgeCall call;
    EXPECT_FALSE(ParseBridgeCall(payload, call)) << payload;
  }
}

TEST(SettleExpression, CarriesTheValueAsAJsonLiteral) {
  EXPECT_EQ(SettleExpression(3, true, nullptr), "globalThis.__mirrantSettle(3, true, null)");
  EXPECT_EQ(SettleExpression(4, false, "no \"such\" command"),
            R"(globalThis.__mirrantSettle(4, false, "no \"such\" command"))");
  EXPECT_EQ(SettleExpression(5, true, {{"a", {1, 2}}}),
            R"(globalThis.__mirrantSettle(5, true, {"a":[1,2]}))");
  // Text that is not valid UTF-8 must not abort the answer.
  EXPECT_EQ(SettleExpression(6, false, std::string("bad \xff byte")),
            "globalThis.__mirrantSettle(6, false, \"bad \xEF\xBF\xBD byte\")");
}

TEST(BridgeScript, UsesTheBindingName) {
  EXPECT_NE(BridgeScript().find(std::string(kBindingName)), std::string::npos);
}

}  // namespace
}  // namespace mirrant
