/*
 * Checks how command-line flags and environment variables become a Settings value, and which input
 * is refused. The cases call parse, which adds a program name to the flags and hands
 * parse_settings a lookup over an in-memory map, so the real environment is not consulted through
 * it. Results come back in the Settings and message arguments, next to a ParseResult of ok, error
 * or help. Listen addresses are also tried on their own through parse_listen.
 */
#include "settings.hpp"

#include <gtest/gtest.h>

#include <map>

using namespace mirrant;

namespace {
struct Env {
  std::map<std::string, std::string> vars;
  // The returned lookup captures this, so the Env must outlive it. An unset name gives nullptr,
  // which keeps it distinct from a variable set to empty text.
  EnvLookup fn() {
    return [this](const char* k) -> const char* {
      auto it = vars.find(k);
      return it == vars.end() ? nullptr : it->second.c_str();
    };
  }
};
ParseResult parse(std::vector<const char*> args, Env env, Settings& s, std::string& msg) {
  // Takes the place of argv[0], so the flags under test start at index 1 as they do in main.
  args.insert(args.begin(), "mirrant-signal");
  return parse_settings(static_cast<int>(args.size()), args.data(), env.fn(), s, msg);
}
}  // namespace

TEST(Settings, Defaults) {
  Settings s;
  std::string msg;
  ASSERT_EQ(parse({}, {}, s, msg), ParseResult::ok);
  EXPECT_EQ(s.listen_host, "127.0.0.1");
  EXPECT_EQ(s.listen_port, 8787);
  EXPECT_EQ(s.max_frame, 65536u);
  EXPECT_EQ(s.idle_timeout_s, 60);
  EXPECT_EQ(s.ice.stun_urls.size(), 2u);
  EXPECT_TRUE(s.ice.turn_uris.empty());
  EXPECT_EQ(s.ice.turn_ttl_s, 86400);
  EXPECT_EQ(s.threads, 0u);
}

TEST(Settings, FlagsAndEnvironment) {
  Env env;
  env.vars = {{"MIRRANT_LISTEN", "0.0.0.0:9000"},
              {"MIRRANT_STATIC_DIR", "/srv/www"},
              {"MIRRANT_TURN_URIS", "turn:a:3478, turns:a:5349"},
              {"MIRRANT_TURN_SECRET", "s3cret"},
              {"MIRRANT_TURN_TTL", "600"},
              {"MIRRANT_TURN_RATE", "5"},
              {"MIRRANT_STUN_URLS", "none"}};
  Settings s;
  std::string msg;
  ASSERT_EQ(parse({"--listen", "127.0.0.1:0", "--threads=2", "--msg-rate", "50"}, env, s, msg),
            ParseResult::ok)
      << msg;
  EXPECT_EQ(s.listen_host, "127.0.0.1");  // flag wins
  EXPECT_EQ(s.listen_port, 0);
  EXPECT_EQ(s.static_dir, "/srv/www");
  EXPECT_EQ(s.threads, 2u);
  EXPECT_EQ(s.hub.msg_rate, 50);
  EXPECT_EQ(s.ice.turn_uris, (std::vector<std::string>{"turn:a:3478", "turns:a:5349"}));
  EXPECT_EQ(s.ice.turn_secret, "s3cret");
  EXPECT_EQ(s.ice.turn_ttl_s, 600);
  EXPECT_EQ(s.turn_rate_per_minute, 5);
  // The word none replaces the two default STUN URLs with an empty list.
  EXPECT_TRUE(s.ice.stun_urls.empty());
}

TEST(Settings, Errors) {
  Settings s;
  std::string msg;
  EXPECT_EQ(parse({"--bogus"}, {}, s, msg), ParseResult::error);
  EXPECT_EQ(parse({"--listen"}, {}, s, msg), ParseResult::error);
  EXPECT_EQ(parse({"--listen", "nohost"}, {}, s, msg), ParseResult::error);
  EXPECT_EQ(parse({"--listen", "1.2.3.4:70000"}, {}, s, msg), ParseResult::error);
  EXPECT_EQ(parse({"--tls-cert", "a.pem"}, {}, s, msg), ParseResult::error);
  EXPECT_EQ(parse({"--help"}, {}, s, msg), ParseResult::help);
  Env env;
  env.vars = {{"MIRRANT_TURN_TTL", "soon"}};
  EXPECT_EQ(parse({}, env, s, msg), ParseResult::error);
  // The message must not echo the rejected value.
  EXPECT_EQ(msg.find("soon"), std::string::npos);
}

TEST(Settings, ListenForms) {
  std::string h;
  std::uint16_t p;
  ASSERT_TRUE(parse_listen("[::1]:8787", h, p));
  EXPECT_EQ(h, "::1");
  EXPECT_EQ(p, 8787);
  ASSERT_TRUE(parse_listen("localhost:1", h, p));
  EXPECT_EQ(h, "localhost");
  EXPECT_FALSE(parse_listen(":80", h, p));
}
