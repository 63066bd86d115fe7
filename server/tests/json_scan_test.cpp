// The fast-path scanner must never accept what the full parser rejects, and
// the spans it reports must mean what the full parser reads.
#include "json_scan.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

using nlohmann::json;
using namespace mirrant::jscan;

namespace {

// When the scanner accepts, nlohmann must accept, and every member span must
// parse to the value nlohmann sees under that key (last duplicate wins).
void check_consistent(const std::string& text) {
  // Only acceptance is put to the test. A declined text returns early, so valid JSON that the
  // scanner refuses is no failure here.
  Object obj;
  if (!scan_object(text, obj)) return;
  // The last argument turns exceptions off, so a rejected text comes back as a discarded value
  // that the assertion can print.
  json full = json::parse(text, nullptr, false);
  ASSERT_FALSE(full.is_discarded()) << "scanner accepted invalid JSON: " << text;
  ASSERT_TRUE(full.is_object()) << text;
  for (std::size_t i = 0; i < obj.count; ++i) {
    const Member& m = obj.members[i];
    // Looks the key up again instead of using m.raw, because with a repeated key m may be an
    // earlier member, while nlohmann keeps the last value.
    const Member* last = obj.find(m.key);
    json v = json::parse(last->raw, nullptr, false);
    ASSERT_FALSE(v.is_discarded()) << text;
    ASSERT_EQ(v, full[std::string(m.key)]) << text;
  }
}

}  // namespace

TEST(JsonScan, AcceptsRelayMessages) {
  Object o;
  ASSERT_TRUE(scan_object(
      R"( {"type":"ice_candidate","session_id":"ab","candidate":"c\"x\\n","sdp_mid":null,"sdp_mline_index":-0.5} )",
      o));
  ASSERT_EQ(o.count, 5u);
  std::string_view t;
  ASSERT_TRUE(plain_string(o.find("type"), t));
  EXPECT_EQ(t, "ice_candidate");
  // The raw span keeps the quotes and backslashes as they stand in the input, with nothing
  // unescaped.
  EXPECT_EQ(o.find("candidate")->raw, R"("c\"x\\n")");
  EXPECT_FALSE(plain_string(o.find("candidate"), t));  // has escapes
  EXPECT_EQ(o.find("sdp_mid")->kind, 'l');
  EXPECT_EQ(o.find("sdp_mline_index")->kind, 'n');
  // The nested "b" and "c" belong to the span of the first "a"; the lookup must then return the
  // second "a".
  ASSERT_TRUE(scan_object(R"({"a":{"b":[1,2,{"c":true}]},"a":"last"})", o));
  EXPECT_EQ(o.find("a")->raw, R"("last")");
  // o still holds the previous scan's members, so a count of 0 shows that a scan starts afresh.
  ASSERT_TRUE(scan_object("{}", o));
  EXPECT_EQ(o.count, 0u);
}

// The list mixes broken JSON with texts that are valid but still declined, such as 1E2, raw UTF-8
// bytes, an escape inside a key, or a top level that is not an object.
TEST(JsonScan, DeclinesInvalidAndUnusual) {
  Object o;
  for (const char* bad : {"",
                          "[]",
                          "\"s\"",
                          "{",
                          "}",
                          "{\"a\"}",
                          "{\"a\":}",
                          "{\"a\":1,}",
                          "{\"a\":01}",
                          "{\"a\":1.}",
                          "{\"a\":.5}",
                          "{\"a\":-}",
                          "{\"a\":1e}",
                          "{\"a\":tru}",
                          "{\"a\":nul}",
                          "{\"a\":\"\x01\"}",
                          "{\"a\":\"\\x\"}",
                          "{\"a\":\"\\u12\"}",
                          "{\"a\":\"\\ud800\"}",
                          "{\"a\":\"\xc3\xa9\"}",
                          "{\"t\\u0079pe\":1}",
                          "{\"a\":1} x",
                          "{\"a\":1e400}",
                          "{\"a\":1E2}",
                          "{\"a\":[1,]}",
                          "{\"a\":[1 2]}",
                          "{'a':1}",
                          "{\"a\":1}{\"b\":2}",
                          "{\"a\":\"unterminated}"})
    EXPECT_FALSE(scan_object(bad, o)) << bad;
  // The 100 brackets are balanced, so only the nesting depth can be the reason for refusal.
  std::string deep = "{\"a\":" + std::string(100, '[') + std::string(100, ']') + "}";
  EXPECT_FALSE(scan_object(deep, o));
  std::string many = "{";
  // Builds {"k0":1,"k1":1, up to "k19":1}, with a comma before every key but the first. The text
  // is valid, so it is the 20 members that get it declined.
  for (int i = 0; i < 20; ++i) many += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
  many += "}";
  EXPECT_FALSE(scan_object(many, o));
}

TEST(JsonScan, RandomMutationsStayConsistent) {
  std::vector<std::string> seeds = {
      R"({"type":"sdp_offer","session_id":"0123456789abcdef0123456789abcdef","sdp":"v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n"})",
      R"({"type":"ice_candidate","session_id":"x","candidate":"candidate:1 1 udp 1 1.2.3.4 5 typ host","sdp_mid":"0","sdp_mline_index":0})",
      R"({"type":"ping","timestamp_ms":1767100000000,"nested":{"a":[true,false,null,-1.5,"\u00e9\/"]}})",
  };
  // The fixed seed makes every run produce the same mutations, so a failure can be repeated.
  std::mt19937 rng(12345);
  // The characters are mostly JSON syntax, so that many edits land close to valid text. The
  // closing u is a character of its own; a hex digit in its place would become part of the \xc3
  // escape.
  const std::string alphabet = "{}[]\":,\\ntrufalse0123456789.-+eE \x01\x7f\xc3u";
  for (int iter = 0; iter < 100000; ++iter) {
    std::string s = seeds[iter % seeds.size()];
    int edits = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < edits; ++k) {
      // pos may equal s.size(). An insertion then appends, while erase and replace skip that
      // position and leave the text as it is.
      std::size_t pos = rng() % (s.size() + 1);
      switch (rng() % 3) {
        case 0:
          if (pos < s.size()) s.erase(pos, 1);
          break;
        case 1:
          s.insert(s.begin() + static_cast<std::ptrdiff_t>(pos), alphabet[rng() % alphabet.size()]);
          break;
        default:
          if (pos < s.size()) s[pos] = alphabet[rng() % alphabet.size()];
      }
    }
    check_consistent(s);
    // A fatal assertion in check_consistent leaves only that function, so the loop has to look for
    // it and stop.
    if (HasFatalFailure()) return;
  }
  // check_consistent passes quietly on declined text. Requiring the unedited seeds to be accepted
  // keeps a scanner that declines everything from passing.
  for (const auto& s : seeds) {
    Object o;
    EXPECT_TRUE(scan_object(s, o)) << s;
    check_consistent(s);
  }
}
