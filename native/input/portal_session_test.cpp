/*
 * Checks the portal handshake and the stream parsing without a session bus, by putting a scripted
 * PortalRequests in the portal's place. A case sets answers by method name, runs
 * open_portal_session, then compares the result with the recorded requests, tokens and closed
 * handles. Result dictionaries are written as GVariant text and parsed when a request is answered.
 * The failure cases share one parameterized test that starts from a working script and replaces
 * the answers a case names.
 */
#include "input/portal_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace mirrant {
namespace {

// Answers each method as its case says; every request is written down with
// its options, so a case reads as what the portal was asked.
// "{key=value, ...}" by key, without the tokens every request carries.
std::string print_options(GVariant* options) {
  // Entries are sorted so that the order in which options were added doesn't matter. Printing with
  // type annotations makes the integer type part of the comparison: a uint32 of 3 reads
  // "types=uint32 3", which an int32 would not match.
  std::vector<std::string> entries;
  GVariantIter iter;
  g_variant_iter_init(&iter, options);
  const char* key;
  GVariant* value;
  while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
    if (std::string(key) != "handle_token" && std::string(key) != "session_handle_token") {
      gchar* printed = g_variant_print(value, TRUE);
      entries.push_back(std::string(key) + "=" + printed);
      g_free(printed);
    }
    g_variant_unref(value);
  }
  std::sort(entries.begin(), entries.end());
  std::string text = "{";
  // The text starts as "{", so a size above 1 means an entry is already there and a separator is
  // due.
  for (const std::string& entry : entries) text += (text.size() > 1 ? ", " : "") + entry;
  return text + "}";
}

// Stands in for the portal and answers at once. Requests are recorded before the scripted answer
// is looked up, so failed calls appear in the log too.
class ScriptedRequests : public PortalRequests {
 public:
  // The defaults describe a granted request with empty results, so a case spells out only what
  // differs; {2} alone is an answer with code 2.
  struct Answer {
    std::uint32_t code = 0;
    const char* results = "@a{sv} {}";  // GVariant text
    const char* failure = nullptr;      // the call itself fails
  };
  std::map<std::string, Answer> answers;
  std::vector<std::string> asked;
  std::vector<std::string> tokens;
  std::vector<std::string> closed;

  std::variant<PortalResponse, std::string> request(const std::string& interface, const std::string& method,
                                                    GVariant* parameters, const std::string& token) override {
    // Sinks the floating tuple as the interface promises, so it is released on every way out.
    VariantRef owned(g_variant_ref_sink(parameters));
    // The options are always the last argument.
    GVariant* options = g_variant_get_child_value(parameters, g_variant_n_children(parameters) - 1);
    // Stays empty if the option is missing, so the comparison below fails instead of reading a
    // null pointer. The text is borrowed from `options`, which must therefore be released after
    // its last use.
    const char* handle_token = "";
    g_variant_lookup(options, "handle_token", "&s", &handle_token);
    EXPECT_EQ(token, handle_token);
    tokens.push_back(token);
    // Keeps the part after the last dot: "org.freedesktop.portal.ScreenCast" is logged as
    // "ScreenCast".
    asked.push_back(interface.substr(interface.rfind('.') + 1) + "." + method + " " + print_options(options));
    g_variant_unref(options);
    // A method with no script gets a default Answer from the map, so it is granted with no
    // results.
    const Answer answer = answers[method];
    // Returns before `results` is parsed, so the text given beside a failure has no effect.
    if (answer.failure) return std::string(answer.failure);
    // Naming the expected type lets a bare "{}" parse as an empty dictionary, which has no entries
    // to infer a type from.
    GVariant* results = g_variant_parse(G_VARIANT_TYPE_VARDICT, answer.results, nullptr, nullptr, nullptr);
    EXPECT_NE(results, nullptr) << answer.results;
    return PortalResponse{answer.code, VariantRef(g_variant_ref_sink(results))};
  }
  void close_session(const std::string& handle) override { closed.push_back(handle); }
};

constexpr char kSession[] = "{'session_handle': <'/org/freedesktop/portal/desktop/session/1_7/s'>}";
constexpr char kHandle[] = "/org/freedesktop/portal/desktop/session/1_7/s";
// The device value 3 is keyboard 1 plus pointer 2, the least that open_portal_session accepts.
constexpr char kStarted[] =
    "{'devices': <uint32 3>, 'streams': <[(uint32 44, {'position': <(0, 0)>, 'size': <(1366, 700)>})]>}";

TEST(PortalSession, AsksForKeyboardPointerAndEveryScreenThenStarts) {
  ScriptedRequests requests;
  // SelectDevices and SelectSources need no script, because their results go unread and the
  // default answer grants them.
  requests.answers["CreateSession"] = {0, kSession};
  requests.answers["Start"] = {0, kStarted};
  auto result = open_portal_session(requests, "mirrant_9_1");
  // The message after << is evaluated only on failure, when the variant does hold a string; on
  // success std::get would throw.
  ASSERT_TRUE(std::holds_alternative<PortalSession>(result)) << std::get<std::string>(result);
  const auto& session = std::get<PortalSession>(result);
  EXPECT_EQ(session.handle, kHandle);
  EXPECT_EQ(session.streams, (std::vector<PortalStream>{{44, 0, 0, 1366, 700}}));
  EXPECT_EQ(requests.asked, (std::vector<std::string>{
                                "RemoteDesktop.CreateSession {}",
                                "RemoteDesktop.SelectDevices {types=uint32 3}",
                                "ScreenCast.SelectSources {multiple=true, types=uint32 1}",
                                "RemoteDesktop.Start {}",
                            }));
  // Each request needs its own path to be answered on.
  std::vector<std::string> sorted = requests.tokens;
  // Sorting puts equal tokens side by side, and std::unique then returns the end only if there
  // were none.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
  EXPECT_TRUE(requests.closed.empty());
}

// One failing step: `answers` replaces parts of the working script, and `closes` tells whether a
// session handle existed by then and has to be closed.
struct Failure {
  const char* name;
  std::map<std::string, ScriptedRequests::Answer> answers;
  std::string error;
  bool closes;
};

class PortalSessionFailure : public testing::TestWithParam<Failure> {};

TEST_P(PortalSessionFailure, SaysWhyAndClosesWhatItOpened) {
  ScriptedRequests requests;
  requests.answers["CreateSession"] = {0, kSession};
  requests.answers["Start"] = {0, kStarted};
  // Overwrites by method, so steps a case doesn't mention still succeed and the chain gets as far
  // as the one under test.
  for (const auto& [method, answer] : GetParam().answers) requests.answers[method] = answer;
  auto result = open_portal_session(requests, "t");
  ASSERT_TRUE(std::holds_alternative<std::string>(result));
  EXPECT_EQ(std::get<std::string>(result), GetParam().error);
  EXPECT_EQ(requests.closed,
            GetParam().closes ? std::vector<std::string>{kHandle} : std::vector<std::string>{});
}

// The three CreateSession cases expect no close, as no handle was obtained; the later ones do.
// KeyboardOnly also has an empty stream list, which pins the order of the checks: the device text
// wins. NoStream grants 7, which contains both needed bits, so it gets past that check and fails
// on the absent "streams" key.
INSTANTIATE_TEST_SUITE_P(
    Cases, PortalSessionFailure,
    testing::Values(
        Failure{"NoPortal",
                {{"CreateSession", {0, "{}", "the RemoteDesktop portal is not available"}}},
                "the RemoteDesktop portal is not available",
                false},
        Failure{"SessionRefused",
                {{"CreateSession", {2}}},
                "the RemoteDesktop portal refused the session",
                false},
        Failure{
            "NoHandle", {{"CreateSession", {0}}}, "the RemoteDesktop portal gave no session handle", false},
        Failure{"DevicesRefused",
                {{"SelectDevices", {2}}},
                "the RemoteDesktop portal refused the keyboard and pointer",
                true},
        Failure{"ScreenCastMissing",
                {{"SelectSources", {0, "{}", "the ScreenCast portal is not available"}}},
                "the ScreenCast portal is not available",
                true},
        Failure{"UserDeclined", {{"Start", {1}}}, "the host user declined remote interaction", true},
        Failure{"StartEnded", {{"Start", {2}}}, "the RemoteDesktop portal could not start the session", true},
        Failure{"KeyboardOnly",
                {{"Start", {0, "{'devices': <uint32 1>, 'streams': <@a(ua{sv}) []>}"}}},
                "the host user did not allow both the keyboard and the pointer",
                true},
        Failure{"NoStream",
                {{"Start", {0, "{'devices': <uint32 7>}"}}},
                "the RemoteDesktop portal gave no screen for the pointer",
                true},
        Failure{"StartUnanswered",
                {{"Start", {0, "{}", "the RemoteDesktop portal did not answer"}}},
                "the RemoteDesktop portal did not answer",
                true}),
    [](const auto& info) { return info.param.name; });

// Stream 40 has no position and lands at 0,0; 41 keeps its negative y, as a monitor may sit above
// the origin; 42 has a position but no size and is left out. The order of the list is kept.
TEST(PortalStreams, ReadsPositionAndSizeAndSkipsStreamsWithoutASize) {
  GVariant* results =
      g_variant_ref_sink(g_variant_parse(G_VARIANT_TYPE_VARDICT,
                                         "{'streams': <[(uint32 40, {'size': <(1366, 700)>}),"
                                         " (uint32 41, {'position': <(1366, -20)>, 'size': <(1024, 768)>}),"
                                         " (uint32 42, {'position': <(0, 700)>})]>}",
                                         nullptr, nullptr, nullptr));
  EXPECT_EQ(streams_from_results(results),
            (std::vector<PortalStream>{{40, 0, 0, 1366, 700}, {41, 1366, -20, 1024, 768}}));
  g_variant_unref(results);
  EXPECT_TRUE(streams_from_results(nullptr).empty());
}

}  // namespace
}  // namespace mirrant
