/*
 * Turns the program's arguments and the server address from the environment into settings, or into
 * one error text that stops the start. parse_arguments walks the arguments from left to right and
 * hands each address to server_url_problem, which checks the scheme, the forbidden characters and
 * then, through valid_authority and valid_port, the host and port. The helpers share no state. A
 * caller must look at the error before the settings, because a failed parse can leave them partly
 * filled.
 */
#include "command_line.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace mirrant {
namespace {

constexpr std::string_view kServerFlag = "--server";
constexpr std::string_view kExampleServer = "ws://127.0.0.1:8787/ws";

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  // The size test must come first: std::equal reads as many characters from text as the prefix
  // has.
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

// The whole text must be a number: from_chars stops at the 'a' of "80a", short of the end, so that
// port is refused. The range check turns away 0 and 65536, while "00080" passes as 80.
bool valid_port(std::string_view port) {
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  return error == std::errc() && end == port.data() + port.size() && value >= 1 && value <= 65535;
}

// "host", "host:port", "[v6]" or "[v6]:port"; user information is refused,
// as the page's WebSocket would send it nowhere.
bool valid_authority(std::string_view authority) {
  if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
  std::string_view port;
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    // For "[::1]:8787" the bracket closes at 4, so rest is ":8787" and the port "8787".
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
      if (!valid_port(port)) return false;
    }
    return true;
  }
  // The first colon decides, so an IPv6 address without brackets is refused: "fe80::1" would leave
  // ":1" as its port.
  const auto colon = authority.find(':');
  if (colon == 0) return false;
  if (colon != std::string_view::npos) {
    port = authority.substr(colon + 1);
    if (!valid_port(port)) return false;
  }
  return true;
}

std::string bad_server(std::string_view source, std::string_view url, std::string_view problem) {
  return std::string(source) + ": " + std::string(problem) + ": " + std::string(url);
}

}  // namespace

std::string server_url_problem(std::string_view url) {
  const bool secure = starts_with_ignoring_case(url, "wss://");
  if (!secure && !starts_with_ignoring_case(url, "ws://")) {
    return "the signaling server address must be a ws:// or wss:// URL such as " + std::string(kExampleServer);
  }
  // The cast keeps bytes from 0x80 up, as in UTF-8 text, from counting as negative and so as
  // control characters.
  if (std::any_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; })) {
    return "the signaling server address must not contain spaces or control characters";
  }
  // A WebSocket address has no fragment; the page's WebSocket refuses one.
  if (url.find('#') != std::string_view::npos) {
    return "the signaling server address must not contain a fragment (#)";
  }
  const std::string_view rest = url.substr(secure ? 6 : 5);
  // Cuts at the path or query: "h:80/ws?x" gives "h:80". With neither, the whole rest is the
  // authority.
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?"));
  if (!valid_authority(authority)) {
    return "the signaling server address needs a host name and, if any, a port from 1 to 65535";
  }
  return {};
}

ParsedArguments parse_arguments(std::span<const std::string_view> args, std::string_view server_env) {
  ParsedArguments parsed;
  AppArguments& out = parsed.arguments;
  bool server_given = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h") {
      out.help = true;
    } else if (arg == kServerFlag || arg.starts_with("--server=")) {
      std::string_view value;
      if (arg == kServerFlag) {
        if (i + 1 >= args.size()) {
          parsed.error = "--server needs an address, for example --server " + std::string(kExampleServer);
          return parsed;
        }
        // The next argument is taken as the address whatever it looks like, so "--server --help"
        // is a bad address and not a call for help.
        value = args[++i];
      } else {
        value = arg.substr(kServerFlag.size() + 1);
      }
      // Each address is checked as it is met, so a bad one stops the start even if a later flag
      // would have replaced it.
      if (const std::string problem = server_url_problem(value); !problem.empty()) {
        parsed.error = bad_server("--server", value, problem);
        return parsed;
      }
      out.server_url = std::string(value);
      server_given = true;
    } else {
      parsed.error = "unknown argument: " + std::string(arg) + " (see --help)";
      return parsed;
    }
  }
  // The environment is read only when the command line says nothing, so a
  // stale MIRRANT_SERVER cannot stop a start that names its own server.
  if (!server_given && !server_env.empty()) {
    if (const std::string problem = server_url_problem(server_env); !problem.empty()) {
      parsed.error = bad_server("MIRRANT_SERVER", server_env, problem);
      return parsed;
    }
    out.server_url = std::string(server_env);
  }
  return parsed;
}

std::string_view usage_text() {
  return "Usage: mirrant [--server ws://host:port/ws]\n"
         "\n"
         "  --server URL   the signaling server the window starts with (also MIRRANT_SERVER;\n"
         "                 the flag wins). Default ws://127.0.0.1:8787/ws. The address can\n"
         "                 still be changed in the window's \"Signaling Server\" field.\n";
}

}  // namespace mirrant
