#pragma once

#include "window_shell.h"

#include <string>
#include <string_view>

namespace mirrant {

// What the environment may change about the shell. Read once at start.
struct ShellSettings {
  std::string browser;        // MIRRANT_BROWSER
  std::string browser_flags;  // MIRRANT_BROWSER_FLAGS
  std::string data_dir;       // MIRRANT_DATA_DIR
  std::string test_script;    // MIRRANT_TEST_SCRIPT (tests only)
  std::string xdg_data_home;
  std::string xdg_download_dir;
  std::string local_app_data;
  std::string home;
  std::string path;
  bool running_as_root = false;
  bool wayland_session = false;
  bool small_shared_memory = false;  // /dev/shm, as Debian's launcher script measures it
  // From the command line (--verbose): the browser's own output goes to our
  // stderr instead of its log file.
  bool verbose = false;
};

ShellSettings read_shell_settings();

// Whether this process runs as root (POSIX; false on Windows).
bool process_runs_as_root();

// The fixed window settings of the program.
struct WindowSetup {
  std::string_view app_id;
  std::string page_url;
  bool serve_embedded = true;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

struct ShellOptionsResult {
  ShellOptions options;
  std::string error;  // set when no browser was found
};

ShellOptionsResult make_shell_options(const WindowSetup& window, const ShellSettings& settings);

}  // namespace mirrant
