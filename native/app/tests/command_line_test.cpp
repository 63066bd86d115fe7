/*
 * Checks the argument parser and the page address against tables of cases. A row holds the input
 * and the exact text expected, and the loop after the table runs the function on each row and
 * names the row that fails. The error texts are written out again here, so a change of wording
 * fails a test. Rows share no state, so new ones can go anywhere in a table.
 */
#include "command_line.h"
#include "startup_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mirrant {
namespace {

// Lets a test pass a braced list: the vector turns into the span that parse_arguments takes and
// lives until the call is over. The result holds strings of its own, so it may outlive the
// arguments.
ParsedArguments parse(std::vector<std::string_view> args, std::string_view env = "") {
  return parse_arguments(args, env);
}

// Rows that must be accepted. Addresses come back unchanged, capitals included, and of two flags
// the last one wins because each overwrites server_url.
TEST(parse_arguments, TakesTheServerFromTheFlagOverTheEnvironment) {
  const struct {
    const char* name;
    std::vector<std::string_view> args;
    std::string_view env;
    std::string server;
  } cases[] = {
      {"nothing given", {}, "", ""},
      {"flag and value", {"--server", "ws://10.0.0.5:9000/ws"}, "", "ws://10.0.0.5:9000/ws"},
      {"flag=value", {"--server=wss://desk.example/ws"}, "", "wss://desk.example/ws"},
      {"environment only", {}, "ws://127.0.0.1:41000/ws", "ws://127.0.0.1:41000/ws"},
      {"flag wins over environment", {"--server", "ws://a:1/ws"}, "ws://b:2/ws", "ws://a:1/ws"},
      // A broken MIRRANT_SERVER left in the shell must not stop a start that
      // names its own server.
      {"flag wins over a bad environment", {"--server", "ws://a:1/ws"}, "http://b", "ws://a:1/ws"},
      {"the last flag wins", {"--server", "ws://a:1/ws", "--server=ws://c:3/ws"}, "", "ws://c:3/ws"},
      {"scheme in capitals", {"--server", "WSS://Desk.Example:443/ws"}, "", "WSS://Desk.Example:443/ws"},
      {"IPv6 loopback", {"--server", "ws://[::1]:8787/ws"}, "", "ws://[::1]:8787/ws"},
      {"no path", {"--server", "ws://desk.example"}, "", "ws://desk.example"},
      {"a query", {"--server", "ws://desk.example:8787/ws?room=a&b=c"}, "", "ws://desk.example:8787/ws?room=a&b=c"},
  };
  for (const auto& c : cases) {
    const ParsedArguments parsed = parse(c.args, c.env);
    // An unexpected refusal shows its reason here, beside the name of the row.
    EXPECT_EQ(parsed.error, "") << c.name;
    EXPECT_EQ(parsed.arguments.server_url, c.server) << c.name;
    EXPECT_FALSE(parsed.arguments.help) << c.name;
  }
}

TEST(parse_arguments, RefusesWhatThePageCouldNotOpenWithAFixedText) {
  const std::string scheme =
      "the signaling server address must be a ws:// or wss:// URL such as ws://127.0.0.1:8787/ws";
  // Host and port rows share this text, since valid_authority answers just yes or no.
  const std::string host = "the signaling server address needs a host name and, if any, a port from 1 to 65535";
  const struct {
    const char* name;
    std::vector<std::string_view> args;
    std::string_view env;
    std::string error;
  } cases[] = {
      {"http scheme", {"--server", "http://127.0.0.1:8787/ws"}, "", "--server: " + scheme + ": http://127.0.0.1:8787/ws"},
      {"no scheme", {"--server=127.0.0.1:8787"}, "", "--server: " + scheme + ": 127.0.0.1:8787"},
      {"scheme without slashes", {"--server", "ws:host"}, "", "--server: " + scheme + ": ws:host"},
      {"empty after =", {"--server="}, "", "--server: " + scheme + ": "},
      {"no host", {"--server", "ws:///ws"}, "", "--server: " + host + ": ws:///ws"},
      {"port only", {"--server", "ws://:8787/ws"}, "", "--server: " + host + ": ws://:8787/ws"},
      {"port 0", {"--server", "ws://h:0/ws"}, "", "--server: " + host + ": ws://h:0/ws"},
      {"port too big", {"--server", "ws://h:65536/ws"}, "", "--server: " + host + ": ws://h:65536/ws"},
      {"port not a number", {"--server", "ws://h:80a/ws"}, "", "--server: " + host + ": ws://h:80a/ws"},
      {"empty port", {"--server", "ws://h:/ws"}, "", "--server: " + host + ": ws://h:/ws"},
      {"user information", {"--server", "ws://me@h/ws"}, "", "--server: " + host + ": ws://me@h/ws"},
      {"unclosed IPv6", {"--server", "ws://[::1:8787/ws"}, "", "--server: " + host + ": ws://[::1:8787/ws"},
      {"a space",
       {"--server", "ws://h /ws"},
       "",
       "--server: the signaling server address must not contain spaces or control characters: ws://h /ws"},
      {"a fragment",
       {"--server", "ws://h/ws#x"},
       "",
       "--server: the signaling server address must not contain a fragment (#): ws://h/ws#x"},
      {"flag without value",
       {"--server"},
       "",
       "--server needs an address, for example --server ws://127.0.0.1:8787/ws"},
      {"bad environment", {}, "https://h/ws", "MIRRANT_SERVER: " + scheme + ": https://h/ws"},
      {"unknown argument", {"--sever", "ws://h/ws"}, "", "unknown argument: --sever (see --help)"},
      {"a bare word", {"ws://h/ws"}, "", "unknown argument: ws://h/ws (see --help)"},
  };
  for (const auto& c : cases) {
    // The error alone is compared, as the settings have no meaning once it is set.
    EXPECT_EQ(parse(c.args, c.env).error, c.error) << c.name;
  }
}

TEST(parse_arguments, HelpIsAskedForEitherWay) {
  for (const std::string_view flag : {"--help", "-h"}) {
    EXPECT_TRUE(parse({flag}).arguments.help) << flag;
  }
}

// With no server the page address stays as it is. A page without a query gets '?', one with a
// query gets '&'. The server's own '&' must become %26, or the page would read "b=2" as a
// parameter of its own.
TEST(page_address, CarriesTheServerAsOneEncodedQueryValue) {
  const struct {
    std::string_view page;
    std::string_view server;
    std::string expected;
  } cases[] = {
      {"http://mirrant.localhost/index.html", "", "http://mirrant.localhost/index.html"},
      {"http://mirrant.localhost/index.html", "ws://10.0.0.5:9000/ws",
       "http://mirrant.localhost/index.html?server=ws%3A%2F%2F10.0.0.5%3A9000%2Fws"},
      // The server's own query stays inside the one value.
      {"http://localhost:1420/", "ws://h/ws?a=1&b=2", "http://localhost:1420/?server=ws%3A%2F%2Fh%2Fws%3Fa%3D1%26b%3D2"},
      {"http://localhost:1420/?x=1", "ws://[::1]:8787/ws", "http://localhost:1420/?x=1&server=ws%3A%2F%2F%5B%3A%3A1%5D%3A8787%2Fws"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(page_address(c.page, c.server), c.expected) << c.server;
  }
}

}  // namespace
}  // namespace mirrant
