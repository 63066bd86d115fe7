// Decoding and encoding of signaling messages; the scanned (fast) and the
// parsed (full) relay paths must agree on every frame.
#include "signal_protocol.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace mirrant;
using namespace mirrant::signal_protocol;
using nlohmann::json;

namespace {

// The relay as the parsed path forwards it, or the bad_message text.
std::string parsed_relay(std::string_view frame) {
  json body;
  MessageType type;
  Refusal refusal{};
  // A refusal becomes text with a fixed prefix, so the caller can tell it from a relayed frame,
  // which starts with a brace.
  if (!decode_frame(frame, body, type, refusal)) return std::string("refused: ") + refusal.code;
  Relay relay;
  // Declared beside relay so that both are still alive when encode_relay runs.
  RelayStorage storage;
  if (const char* problem = decode_relay(body, type, relay, storage))
    return std::string("refused: ") + problem;
  return encode_relay(relay);
}

// Runs each frame through both decoders. The list mixes valid relays with duplicate, null, missing
// and wrongly typed members, because those are the places where two decoders could drift apart.
TEST(SignalProtocol, ScannedAndParsedRelaysAgree) {
  const char* frames[] = {
      R"({"type":"sdp_offer","session_id":"abc","sdp":"v=0\r\n","extra":[1,2]})",
      R"({"type":"sdp_answer","session_id":"abc","sdp":"x","sdp":"last wins"})",
      R"({"type":"ice_candidate","session_id":"abc","candidate":"c","sdp_mid":"0","sdp_mline_index":0})",
      R"({"type":"ice_candidate","session_id":"abc","candidate":"","sdp_mid":null,"sdp_mline_index":null})",
      R"({"type":"ice_candidate","session_id":"abc","candidate":"c"})",
      R"({"type":"ice_candidate","session_id":"abc","candidate":"c","sdp_mline_index":12})",
      R"({"type":"ice_candidate","session_id":"abc","candidate":7})",
      R"({"type":"ice_candidate","session_id":"abc","candidate":"c","sdp_mid":0})",
      R"({"type":"ice_candidate","session_id":"abc","candidate":"c","sdp_mline_index":"0"})",
      R"({"type":"sdp_offer","session_id":"abc"})",
      R"({"type":"sdp_offer","session_id":"abc","sdp":null})",
      R"({"type":"sdp_offer","session_id":5,"sdp":"x"})",
      R"({"type":"sdp_offer","sdp":"x"})",
  };
  for (const char* frame : frames) {
    const std::string parsed = parsed_relay(frame);
    jscan::Object scanned;
    // The scanner must accept every frame here, even those with bad members; refusing them is left
    // to decode_relay.
    ASSERT_TRUE(jscan::scan_object(frame, scanned)) << frame;
    std::string_view type_text;
    ASSERT_TRUE(jscan::plain_string(scanned.find("type"), type_text));
    Relay relay;
    // Agreement is checked in both directions. If the scanned path accepts a frame that the parsed
    // path refuses, parsed holds "refused: ..." and json::parse throws, which fails the test.
    // Comparing JSON values rather than text lets escapes and member order differ.
    if (decode_relay(scanned, message_type(type_text), relay)) {
      // Same text, and the same value once parsed.
      EXPECT_EQ(json::parse(encode_relay(relay)), json::parse(parsed)) << frame;
    } else {
      // Declined by the scanned path: the parsed path must refuse it.
      EXPECT_EQ(parsed.rfind("refused: ", 0), 0u) << frame << " -> " << parsed;
    }
  }
}

TEST(SignalProtocol, RelayForwardsOnlyItsMembers) {
  json forwarded = json::parse(
      parsed_relay(R"({"type":"sdp_offer","session_id":"a\u0062c","sdp":"\u00e9","candidate":"no"})"));
  EXPECT_EQ(forwarded, (json{{"type", "sdp_offer"}, {"session_id", "abc"}, {"sdp", "\u00e9"}}));
  json ice =
      json::parse(parsed_relay(R"({"type":"ice_candidate","session_id":"s","candidate":"c","sdp":"no"})"));
  // The input had neither sdp_mid nor sdp_mline_index; both are still forwarded, as explicit
  // nulls.
  EXPECT_EQ(ice, (json{{"type", "ice_candidate"},
                       {"session_id", "s"},
                       {"candidate", "c"},
                       {"sdp_mid", nullptr},
                       {"sdp_mline_index", nullptr}}));
}

TEST(SignalProtocol, DecodesRequestsAndResponses) {
  auto request =
      decode_connect_request(json{{"type", "connect_request"}, {"target_id", 123}, {"view_only", 1}});
  // Wrongly typed members fall back to their defaults instead of failing the decode: the number
  // 123 gives an empty target and 1 does not count as true.
  EXPECT_EQ(request.target_id, "");
  EXPECT_FALSE(request.view_only);

  ConnectResponse response;
  // The decoder returns nullptr on success and a problem text otherwise. Here accepted is a
  // string, and in the next call session_id is absent; both are refused.
  EXPECT_NE(decode_connect_response(json{{"session_id", "s"}, {"accepted", "yes"}}, response), nullptr);
  EXPECT_NE(decode_connect_response(json{{"accepted", true}}, response), nullptr);
  ASSERT_EQ(decode_connect_response(json{{"session_id", "s"},
                                         {"accepted", true},
                                         {"permissions", {{"allow_control", true}, {"allow_audio", "yes"}}}},
                                    response),
            nullptr);
  EXPECT_TRUE(response.accepted);
  EXPECT_TRUE(response.permissions.allow_control);
  // A permission of the wrong type is read as not granted, while the response as a whole still
  // decodes.
  EXPECT_FALSE(response.permissions.allow_audio);

  Disconnect disconnect;
  EXPECT_NE(decode_disconnect(json{{"reason", "x"}}, disconnect), nullptr);
  // Only session_id is required. A reason that is not a string is dropped, so 5 leaves it empty.
  ASSERT_EQ(decode_disconnect(json{{"session_id", "s"}, {"reason", 5}}, disconnect), nullptr);
  EXPECT_EQ(disconnect.reason, "");
}

// An empty string argument means the member is left out altogether, not sent as "". Each encoder
// is tried with and without the value.
TEST(SignalProtocol, ServerFramesLeaveOutEmptyOptionalMembers) {
  EXPECT_FALSE(json::parse(*encode_session_rejected("", "m", "r")).contains("session_id"));
  EXPECT_EQ(json::parse(*encode_session_rejected("s", "m", "r"))["session_id"], "s");
  EXPECT_FALSE(json::parse(*encode_peer_disconnected("s", "")).contains("reason"));
  EXPECT_EQ(json::parse(*encode_peer_disconnected("s", "bye"))["reason"], "bye");
}

}  // namespace
