#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirrant {

// The executables tried, in order, when no browser is configured.
inline constexpr std::string_view kBrowserCandidates[] = {"chromium", "chromium-browser", "google-chrome",
                                                          "microsoft-edge", "msedge"};

struct BrowserChoice {
  std::filesystem::path executable;
  std::string error;  // set when none was found; names what was looked for
};

// `configured` is the MIRRANT_BROWSER setting (a path or a name to look up);
// `find_on_path` resolves a bare name the way the system would.
BrowserChoice find_browser(
    std::string_view configured,
    const std::function<std::optional<std::filesystem::path>(std::string_view)>& find_on_path);

// Distributions start Chromium through a shell script (Debian's
// /usr/bin/chromium) that execs the real binary, <prefix>/lib/<name>/<name>,
// with flags of its own, and prints its own errors on the way. For such a
// script (symbolic links followed) this is the binary behind it, which the
// shell starts directly (browser_arguments holds the one flag of the
// script's we need); anything else is returned as it is.
std::filesystem::path browser_behind_launcher(const std::filesystem::path& executable);

// Looks a name up on the PATH variable given (entries split by ':' or ';').
std::optional<std::filesystem::path> find_on_path(std::string_view name, std::string_view path_variable);

// Splits MIRRANT_BROWSER_FLAGS. A flag runs from one "--" to the next
// whitespace that is followed by "--", so values may contain spaces:
//   --a=Entire screen --b   ->   "--a=Entire screen", "--b"
// Text in double quotes is kept as is (quotes removed), for a value that
// itself contains " --". Leading and trailing whitespace is dropped.
std::vector<std::string> split_browser_flags(std::string_view flags);

struct BrowserLaunchOptions {
  std::filesystem::path profile_dir;
  int width = 0;
  int height = 0;
  // Only ever with --allow-root: the program refuses to start as root
  // otherwise.
  bool running_as_root = false;
  // A Wayland session: the browser runs on the compositor itself and
  // captures the screen through the ScreenCast portal (PipeWire).
  bool wayland_session = false;
  // /dev/shm has less room than the browser's shared memory may need.
  bool small_shared_memory = false;
  std::string window_class = "Mirrant";
  std::vector<std::string> extra_flags;
  // POSIX passes the pipe on fds 3/4; Windows names the inherited handles.
  std::string pipe_flag = "--remote-debugging-pipe";
};

// The app-mode start page: empty, so nothing of ours loads before the shell
// has interception and the bridge in place and navigates.
inline constexpr std::string_view kStartPage = "--app=data:text/html,";

// The browser's command line (without the executable). The window opens on
// an empty page; the shell navigates only after interception and the bridge
// are in place.
std::vector<std::string> browser_arguments(const BrowserLaunchOptions& options);

// Per-user data folder derived from the application identifier:
// MIRRANT_DATA_DIR, else $XDG_DATA_HOME/<id>, else ~/.local/share/<id>
// (Windows: %LOCALAPPDATA%\<id>).
struct DataDirInputs {
  std::string override_dir;    // MIRRANT_DATA_DIR
  std::string xdg_data_home;   // XDG_DATA_HOME
  std::string local_app_data;  // LOCALAPPDATA
  std::string home;            // HOME or USERPROFILE
};
std::filesystem::path data_directory(std::string_view app_id, const DataDirInputs& inputs);

// XDG_DOWNLOAD_DIR, else <home>/Downloads.
std::filesystem::path download_directory(std::string_view xdg_download_dir, std::string_view home);

}  // namespace mirrant
