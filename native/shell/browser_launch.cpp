#include "browser_launch.h"

#include <system_error>

namespace mirrant {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_executable_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

std::string trim(std::string text) {
  while (!text.empty() && is_space(text.back())) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && is_space(text[start])) ++start;
  return text.substr(start);
}

}  // namespace

std::optional<std::filesystem::path> find_on_path(std::string_view name, std::string_view path_variable) {
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) {
    const std::filesystem::path direct(name);
    if (is_executable_file(direct)) return direct;
    return std::nullopt;
  }
  std::size_t start = 0;
  while (start <= path_variable.size()) {
    std::size_t end = path_variable.find_first_of(
#ifdef _WIN32
        ";",
#else
        ":",
#endif
        start);
    if (end == std::string_view::npos) end = path_variable.size();
    const std::string_view dir = path_variable.substr(start, end - start);
    if (!dir.empty()) {
      std::filesystem::path candidate = std::filesystem::path(dir) / name;
#ifdef _WIN32
      if (candidate.extension().empty()) candidate += ".exe";
#endif
      if (is_executable_file(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

BrowserChoice find_browser(
    std::string_view configured,
    const std::function<std::optional<std::filesystem::path>(std::string_view)>& find_on_path) {
  if (!configured.empty()) {
    if (auto found = find_on_path(configured)) return {*found, {}};
    return {{}, "the browser set by MIRRANT_BROWSER was not found: " + std::string(configured)};
  }
  std::string tried;
  for (std::string_view candidate : kBrowserCandidates) {
    if (auto found = find_on_path(candidate)) return {*found, {}};
    if (!tried.empty()) tried += ", ";
    tried += candidate;
  }
  return {{},
          "no Chromium-based browser found on PATH (looked for " + tried +
              "); install Chromium or set MIRRANT_BROWSER"};
}

std::vector<std::string> split_browser_flags(std::string_view flags) {
  std::vector<std::string> result;
  std::string current;
  bool quoted = false;
  for (std::size_t i = 0; i < flags.size(); ++i) {
    const char c = flags[i];
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    const bool starts_flag = !quoted && is_space(c) && flags.substr(i + 1).starts_with("--");
    if (starts_flag) {
      if (auto flag = trim(current); !flag.empty()) result.push_back(std::move(flag));
      current.clear();
      continue;
    }
    current += c;
  }
  if (auto flag = trim(current); !flag.empty()) result.push_back(std::move(flag));
  return result;
}

namespace {

constexpr std::string_view kDisableFeaturesFlag = "--disable-features=";
// Our page is served from http://mirrant.localhost but reaches the signaling
// server on loopback or the LAN; without this Chromium holds every such WebSocket behind
// a "local network access" prompt the user has no reason to understand.
constexpr std::string_view kDisabledFeatures = "LocalNetworkAccessChecks";

// Chromium keeps only the last --disable-features it is given, so a user's
// own list is merged with ours instead of replacing it.
void append_disabled_features(std::vector<std::string>& args, const std::vector<std::string>& extra) {
  std::string merged = std::string(kDisableFeaturesFlag) + std::string(kDisabledFeatures);
  for (const std::string& flag : extra) {
    if (flag.starts_with(kDisableFeaturesFlag) && flag.size() > kDisableFeaturesFlag.size()) {
      merged += "," + flag.substr(kDisableFeaturesFlag.size());
    }
  }
  args.push_back(std::move(merged));
  for (const std::string& flag : extra) {
    if (!flag.starts_with(kDisableFeaturesFlag)) args.push_back(flag);
  }
}

}  // namespace

std::vector<std::string> browser_arguments(const BrowserLaunchOptions& options) {
  std::vector<std::string> args = {
      options.pipe_flag,
      "--user-data-dir=" + options.profile_dir.string(),
      "--window-size=" + std::to_string(options.width) + "," + std::to_string(options.height),
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
  };
#ifndef _WIN32
  // The window's X11 class, so desktops match it to our .desktop entry.
  args.push_back("--class=" + options.window_class);
#endif
  // Chromium refuses to start its sandbox as root; everyone else keeps it.
  if (options.running_as_root) args.push_back("--no-sandbox");
  append_disabled_features(args, options.extra_flags);
  // Last, so an extra flag can never turn into the page argument. Chromium
  // opens an ordinary tabbed window for --app=about:blank; an empty data: page
  // gives the app window while nothing of ours has loaded yet.
  args.push_back(std::string(kStartPage));
  return args;
}

std::filesystem::path data_directory(std::string_view app_id, const DataDirInputs& inputs) {
  if (!inputs.override_dir.empty()) return inputs.override_dir;
#ifdef _WIN32
  if (!inputs.local_app_data.empty()) return std::filesystem::path(inputs.local_app_data) / app_id;
  return std::filesystem::path(inputs.home) / "AppData" / "Local" / app_id;
#else
  if (!inputs.xdg_data_home.empty()) return std::filesystem::path(inputs.xdg_data_home) / app_id;
  return std::filesystem::path(inputs.home) / ".local" / "share" / app_id;
#endif
}

std::filesystem::path download_directory(std::string_view xdg_download_dir, std::string_view home) {
  if (!xdg_download_dir.empty()) return std::filesystem::path(xdg_download_dir);
  return std::filesystem::path(home) / "Downloads";
}

}  // namespace mirrant
