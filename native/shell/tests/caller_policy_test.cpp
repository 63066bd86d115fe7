/*
 * Tests which script contexts of the page may call the shell. The policy is told the main frame,
 * then follows contexts as they are created, destroyed or cleared, and answers by context id.
 * Acceptance needs the expected origin, the main frame and the default world together. origin_of
 * is tested apart, on plain URLs.
 */
#include "caller_policy.h"

#include <gtest/gtest.h>

namespace mirrant {
namespace {

TEST(CallerPolicy, AcceptsOnlyThePageWorldOfTheMainFrameOnOurOrigin) {
  CallerPolicy policy("http://mirrant.localhost");
  policy.set_main_frame("MAIN");
  struct Case {
    int id;
    const char* origin;
    const char* frame;
    bool is_default;
    bool accepted;
  };
  const Case cases[] = {
      {1, "http://mirrant.localhost", "MAIN", true, true},
      {2, "http://mirrant.localhost", "MAIN", false, false},  // extension or isolated world
      {3, "http://mirrant.localhost", "CHILD", true, false},  // same-origin iframe
      {4, "https://evil.example", "CHILD", true, false},
      {5, "https://evil.example", "MAIN", true, false},       // main frame navigated away
      {6, "null", "CHILD", true, false},                      // sandboxed frame
      {7, "https://mirrant.localhost", "MAIN", true, false},  // other scheme
      {8, "http://mirrant.localhost:8443", "MAIN", true, false},
      {9, "", "MAIN", true, false},
  };
  // All contexts are announced before the first check, so a refused one arriving later must not
  // displace context 1, even in the same frame.
  for (const Case& c : cases) policy.context_created(c.id, c.origin, c.frame, c.is_default);
  for (const Case& c : cases) EXPECT_EQ(policy.accepts(c.id), c.accepted) << c.id;
  EXPECT_FALSE(policy.accepts(42));  // never announced
  EXPECT_EQ(policy.main_context(), 1);
}

TEST(CallerPolicy, ForgetsDestroyedAndClearedContexts) {
  CallerPolicy policy("http://mirrant.localhost");
  policy.set_main_frame("MAIN");
  policy.context_created(1, "http://mirrant.localhost", "MAIN", true);
  // Two matching contexts can be accepted at once, and destroying one leaves the other usable.
  policy.context_created(2, "http://mirrant.localhost", "MAIN", true);
  policy.context_destroyed(1);
  EXPECT_FALSE(policy.accepts(1));
  EXPECT_TRUE(policy.accepts(2));
  policy.contexts_cleared();
  EXPECT_FALSE(policy.accepts(2));
  // Zero means that there is no main context.
  EXPECT_EQ(policy.main_context(), 0);
}

TEST(CallerPolicy, RefusesEverythingUntilTheMainFrameIsKnown) {
  CallerPolicy policy("http://mirrant.localhost");
  // The frame id is empty on purpose: compared with a main frame id that is still empty, it would
  // match.
  policy.context_created(1, "http://mirrant.localhost", "", true);
  EXPECT_FALSE(policy.accepts(1));
}

TEST(origin_of, KeepsSchemeHostAndPort) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"http://mirrant.localhost/", "http://mirrant.localhost"},
      {"http://mirrant.localhost", "http://mirrant.localhost"},
      {"http://localhost:1420/index.html?x#y", "http://localhost:1420"},
      {"http://mirrant.localhost?x", "http://mirrant.localhost"},
      {"about:blank", ""},
  };
  // Path, query and fragment are cut off with or without a slash before them, while an explicit
  // port stays. A URL without a host part gives an empty origin.
  for (const auto& [url, origin] : cases) EXPECT_EQ(origin_of(url), origin) << url;
}

}  // namespace
}  // namespace mirrant
