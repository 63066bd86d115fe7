/*
 * Turns the environment and the program's window settings into the options the shell runs with.
 * read_shell_settings gathers the environment variables and a few facts about the system into one
 * plain struct. make_shell_options then works from that struct: it finds a browser, settles the
 * data directory, creates the profile folder and builds the browser's arguments. When no browser
 * is found it returns early with the error set and the options left at their defaults.
 */
#include "shell_settings.h"

#include "browser_launch.h"
#include "browser_process.h"
#include "desktop/desktop_session.h"

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <system_error>

#ifndef _WIN32
#include <sys/statvfs.h>
#include <unistd.h>
#endif

namespace mirrant {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable and an empty one look the same to callers.
  return value == nullptr ? std::string() : std::string(value);
}

// Edge is not on PATH on Windows; it lives in one of a few fixed places.
std::optional<std::filesystem::path> find_installed_browser(std::string_view name) {
#ifdef _WIN32
  if (name != "msedge" && name != "microsoft-edge") return std::nullopt;
  for (const char* root : {"ProgramFiles(x86)", "ProgramFiles", "LOCALAPPDATA"}) {
    const std::string dir = Env(root);
    if (dir.empty()) continue;
    const auto candidate = std::filesystem::path(dir) / "Microsoft" / "Edge" / "Application" / "msedge.exe";
    std::error_code error;
    // With the error_code overload a path that cannot be examined counts as missing instead of
    // throwing.
    if (std::filesystem::is_regular_file(candidate, error)) return candidate;
  }
#else
  (void)name;
#endif
  return std::nullopt;
}

#ifndef _WIN32
// Debian's launcher script gives the browser --disable-dev-shm-usage below
// this much free room in /dev/shm (3.8 GB); we start the binary behind the
// script, so we measure the same.
constexpr unsigned long long kRoomyDevShm = 4080218931ULL;

bool dev_shm_is_small() {
  struct statvfs shm {};
  // If /dev/shm cannot be measured, it is treated as small.
  if (statvfs("/dev/shm", &shm) != 0) return true;
  // f_bavail counts blocks of f_frsize bytes, and the cast widens it before multiplying. With
  // 4096-byte blocks, 996147 free blocks are still small and 996148 are enough.
  return static_cast<unsigned long long>(shm.f_bavail) * shm.f_frsize < kRoomyDevShm;
}
#endif

}  // namespace

ShellSettings read_shell_settings() {
  ShellSettings settings;
  settings.browser = Env("MIRRANT_BROWSER");
  settings.browser_flags = Env("MIRRANT_BROWSER_FLAGS");
  settings.data_dir = Env("MIRRANT_DATA_DIR");
  settings.test_script = Env("MIRRANT_TEST_SCRIPT");
  settings.xdg_data_home = Env("XDG_DATA_HOME");
  settings.xdg_download_dir = Env("XDG_DOWNLOAD_DIR");
  settings.local_app_data = Env("LOCALAPPDATA");
  settings.path = Env("PATH");
#ifdef _WIN32
  settings.home = Env("USERPROFILE");
#else
  settings.home = Env("HOME");
  settings.running_as_root = process_runs_as_root();
  settings.small_shared_memory = dev_shm_is_small();
  settings.wayland_session = current_desktop_session().kind == DesktopSessionKind::kWayland;
#endif
  // verbose keeps its default of false here, since it does not come from the environment.
  return settings;
}

bool process_runs_as_root() {
#ifdef _WIN32
  return false;
#else
  return geteuid() == 0;
#endif
}

ShellOptionsResult make_shell_options(const WindowSetup& window, const ShellSettings& settings) {
  ShellOptionsResult made;
  const BrowserChoice browser = find_browser(settings.browser, [&](std::string_view name) {
    // PATH comes first, so the fixed install folders are only tried for a name that is not found
    // there.
    if (auto found = find_on_path(name, settings.path)) return found;
    return find_installed_browser(name);
  });
  if (!browser.error.empty()) {
    made.error = browser.error;
    return made;
  }
  const std::filesystem::path data_dir = data_directory(
      window.app_id, {settings.data_dir, settings.xdg_data_home, settings.local_app_data, settings.home});
  BrowserLaunchOptions launch;
  launch.profile_dir = data_dir / "webview";
  launch.width = window.width;
  launch.height = window.height;
  launch.running_as_root = settings.running_as_root;
  launch.small_shared_memory = settings.small_shared_memory;
  launch.wayland_session = settings.wayland_session;
  launch.extra_flags = split_browser_flags(settings.browser_flags);
  // On Windows launch_browser looks for exactly this text among the arguments and replaces it with
  // the real handle values.
  launch.pipe_flag = pipe_flag_placeholder();
  std::error_code ignored;
  // This also creates data_dir, the parent folder, where the browser log is written; opening the
  // log creates the file but not its folder.
  std::filesystem::create_directories(launch.profile_dir, ignored);

  ShellOptions& options = made.options;
  options.browser = browser_behind_launcher(browser.executable);
  // When verbose is set the log path stays empty, which the POSIX launch_browser takes as the
  // request to send the browser's output to stderr.
  if (!settings.verbose) options.browser_log = data_dir / kBrowserLogName;
  options.browser_args = browser_arguments(launch);
  options.page_url = window.page_url;
  options.serve_embedded = window.serve_embedded;
  options.download_dir = download_directory(settings.xdg_download_dir, settings.home);
  // The marker lies inside the profile folder, so removing the profile removes the marker with it.
  if (window.serve_embedded) options.storage_moved_marker = launch.profile_dir / "storage-moved-to-http";
  options.min_width = window.min_width;
  options.min_height = window.min_height;
  options.test_script = settings.test_script;
  return made;
}

}  // namespace mirrant
