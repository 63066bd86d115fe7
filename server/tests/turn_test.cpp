/*
 * Checks the steps that lead to TURN credentials, from the bottom up, and then the JSON list of
 * ICE servers built from them. Base64 and HMAC-SHA1 are compared with known vectors, and
 * turn_credential joins the two. The last case feeds ice_servers_response settings that yield the
 * same username as the earlier vector, so one expected credential serves both.
 */
#include "turn.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace mirrant;

TEST(Turn, Base64) {
  EXPECT_EQ(base64_encode(""), "");
  // One leftover byte needs two padding signs, two need one, and a full group of three needs none.
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("foo"), "Zm9v");
  EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
}

TEST(Turn, HmacSha1Rfc2202Vector) {
  // RFC 2202 test case 2: HMAC-SHA1("Jefe", "what do ya want for nothing?").
  std::string mac = hmac_sha1("Jefe", "what do ya want for nothing?");
  static const unsigned char want[] = {0xef, 0xfc, 0xdf, 0x6a, 0xe5, 0xeb, 0x2f, 0xa2, 0xd2, 0x74,
                                       0x16, 0xd5, 0xf1, 0x84, 0xdf, 0x9c, 0x25, 0x9a, 0x7c, 0x79};
  ASSERT_EQ(mac.size(), 20u);
  EXPECT_EQ(mac, std::string(reinterpret_cast<const char*>(want), 20));
  // The credential is the Base64 form of the same 20 raw bytes.
  EXPECT_EQ(turn_credential("Jefe", "what do ya want for nothing?"), "7/ogkrQdA2RRlHpI4FJavBTpdNk=");
}

TEST(Turn, CoturnRestCredentials) {
  EXPECT_EQ(turn_username(1700000000, "123456789"), "1700000000:123456789");
  // printf '1700000000:123456789' | openssl dgst -sha1 -hmac north-star-secret -binary | base64
  EXPECT_EQ(turn_credential("north-star-secret", "1700000000:123456789"), "jKwC6f2aOHwpesWLzIOzvgHBj3H=");
}

TEST(Turn, IceServersResponse) {
  IceSettings s;
  s.stun_urls = {"stun:a.example:3478", "stun:b.example:3478"};
  auto j = ice_servers_response(s, "123456789", 1000);
  // Both STUN URLs share one entry.
  ASSERT_EQ(j["ice_servers"].size(), 1u);
  EXPECT_EQ(j["ice_servers"][0]["urls"], nlohmann::json({"stun:a.example:3478", "stun:b.example:3478"}));

  s.turn_uris = {"turn:t.example:3478?transport=udp", "turns:t.example:5349"};
  auto no_secret = ice_servers_response(s, "123456789", 1000);
  EXPECT_EQ(no_secret["ice_servers"].size(), 1u);  // TURN needs the secret

  s.turn_secret = "north-star-secret";
  // The expiry is now plus the lifetime: 1000 + 1699999000 = 1700000000, the number at the front
  // of the username.
  s.turn_ttl_s = 1699999000;
  auto full = ice_servers_response(s, "123456789", 1000);
  ASSERT_EQ(full["ice_servers"].size(), 2u);
  auto turn = full["ice_servers"][1];
  EXPECT_EQ(turn["urls"].size(), 2u);
  EXPECT_EQ(turn["username"], "1700000000:123456789");
  EXPECT_EQ(turn["credential"], "jKwC6f2aOHwpesWLzIOzvgHBj3H=");

  s.stun_urls.clear();
  s.turn_uris.clear();
  EXPECT_TRUE(ice_servers_response(s, "123456789", 1000)["ice_servers"].empty());
}
