#pragma once

#include <span>
#include <string>
#include <string_view>

namespace mirrant {

// What the person starting the program chose on its command line (and, for
// the signaling server, in MIRRANT_SERVER).
struct AppArguments {
  // The address the page starts with, in place of its own default
  // (ws://127.0.0.1:8787/ws). Empty: the page's default.
  std::string server_url;
  bool help = false;
};

struct ParsedArguments {
  AppArguments arguments;
  std::string error;  // set when the program must not start
};

// `args` are the arguments after the program name; `server_env` is
// MIRRANT_SERVER (empty when unset). A --server on the command line wins
// over the environment.
ParsedArguments parse_arguments(std::span<const std::string_view> args, std::string_view server_env);

// Empty when `url` is a ws:// or wss:// address the page can open, else why not.
std::string server_url_problem(std::string_view url);

// What --help prints.
std::string_view usage_text();

}  // namespace mirrant
