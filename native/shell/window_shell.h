#pragma once

#include "asset_server.h"
#include "commands/command_bridge.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace mirrant {

inline constexpr std::string_view kAppOrigin = "http://mirrant.localhost";
// Where earlier versions served the page. Its local storage (the address
// book) is copied to kAppOrigin once, the first time this version starts.
inline constexpr std::string_view kFormerAppOrigin = "https://mirrant.localhost";

// The browser's own output, in the data folder, rewritten at each start.
inline constexpr std::string_view kBrowserLogName = "browser.log";

struct ShellOptions {
  std::filesystem::path browser;
  std::vector<std::string> browser_args;
  // Where the browser's stdout and stderr go (its D-Bus complaints and
  // such), so the terminal shows only our own lines. Empty: our stderr.
  std::filesystem::path browser_log;
  // The embedded front end at kAppOrigin, or a development server's page.
  std::string page_url;
  bool serve_embedded = true;
  std::filesystem::path download_dir;
  // Exists once the former origin's local storage was copied to ours (in the
  // profile folder). Empty: nothing is copied.
  std::filesystem::path storage_moved_marker;
  int min_width = 0;
  int min_height = 0;
  // Test hook (MIRRANT_TEST_SCRIPT): evaluated in the page after it loaded;
  // the result is printed as one "MIRRANT_TEST_RESULT <json>" line and the
  // window is closed. Empty in normal use.
  std::string test_script;
  std::chrono::milliseconds startup_timeout{30000};
};

struct ShellOutcome {
  bool ok = false;
  std::string error;
};

// Opens the window and runs its event loop on the calling thread until the
// window is closed. Every command call from the page runs on this thread,
// one at a time. `assets` may be null when the page comes from a
// development server.
ShellOutcome run_shell(const ShellOptions& options, CommandBridge& bridge, const AssetServer* assets);

}  // namespace mirrant
