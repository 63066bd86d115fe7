/*
 * Gathers the window's size and address, the shell settings and the embedded page into one value.
 * The page address carries the chosen signaling server, percent-encoded, so the page can read it
 * back as a single query value.
 */
#include "startup_config.h"

#include "window_shell.h"

namespace mirrant {
namespace {

constexpr int kInitialWidth = 1180;
constexpr int kInitialHeight = 760;
constexpr int kMinimumWidth = 900;
constexpr int kMinimumHeight = 620;

#ifdef MIRRANT_DEV_PAGE
// Development builds show the Vite dev server, so front-end edits appear
// without rebuilding the executable.
constexpr bool kServeEmbedded = false;
constexpr std::string_view kPageUrl = MIRRANT_DEV_PAGE;
#else
constexpr bool kServeEmbedded = true;
#endif

constexpr std::string_view kServerParameter = "server";

// Fixed ASCII ranges, because std::isalnum depends on the locale.
bool unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string encode_query_value(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : value) {
    if (unreserved(c)) {
      encoded += c;
    } else {
      // As unsigned, the byte gives table indexes from 0 to 15: ':' is 0x3A, so it becomes "%3A".
      const auto byte = static_cast<unsigned char>(c);
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0xF];
    }
  }
  return encoded;
}

}  // namespace

std::string page_address(std::string_view page_url, std::string_view server_url) {
  std::string address(page_url);
  if (server_url.empty()) return address;
  // A page address that already has a query, such as "/?x=1", is continued with '&'.
  address += address.find('?') == std::string::npos ? '?' : '&';
  address += std::string(kServerParameter) + "=" + encode_query_value(server_url);
  return address;
}

StartupConfig build_startup_config(const AppArguments& arguments) {
  StartupConfig config;
  config.window.app_id = kAppId;
#ifdef MIRRANT_DEV_PAGE
  config.window.page_url = page_address(kPageUrl, arguments.server_url);
#else
  config.window.page_url = page_address(std::string(kAppOrigin) + "/index.html", arguments.server_url);
#endif
  config.window.serve_embedded = kServeEmbedded;
  config.window.width = kInitialWidth;
  config.window.height = kInitialHeight;
  config.window.min_width = kMinimumWidth;
  config.window.min_height = kMinimumHeight;
  config.settings = read_shell_settings();
  config.assets = embedded_web_assets();
  // Must come after the window and settings are filled, as it is made from both. A problem lands
  // in shell.error, which run_host checks before it opens the window.
  config.shell = make_shell_options(config.window, config.settings);
  return config;
}

}  // namespace mirrant
