#include "browser_launch.h"

#include <optional>

#include <algorithm>
#include <fstream>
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

#ifndef _WIN32
bool file_starts_with(const std::filesystem::path& path, std::string_view magic) {
  std::ifstream file(path, std::ios::binary);
  std::string head(magic.size(), '\0');
  return file.read(head.data(), static_cast<std::streamsize>(head.size())) && head == magic;
}
#endif

}  // namespace

std::filesystem::path browser_behind_launcher(const std::filesystem::path& executable) {
#ifdef _WIN32
  return executable;
#else
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(executable, error);
  if (error || !file_starts_with(resolved, "#!")) return executable;
  const std::filesystem::path name = resolved.filename();
  const std::filesystem::path binary = resolved.parent_path().parent_path() / "lib" / name / name;
  if (!is_executable_file(binary) || !file_starts_with(binary,
                                                       "\x7f"
                                                       "ELF"))
    return executable;
  return binary;
#endif
}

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

constexpr std::string_view kEnableFeaturesFlag = "--enable-features=";
// Screen capture on Wayland goes through the portal and PipeWire; XWayland
// would show the browser only the X clients.
constexpr std::string_view kWaylandPlatformFlag = "--ozone-platform=wayland";
constexpr std::string_view kWaylandFeatures = "WebRTCPipeWireCapturer";

constexpr std::string_view kForceFieldTrialsFlag = "--force-fieldtrials=";
// Every video frame we send asks the receiver for a playout delay of zero
// (the playout-delay RTP header extension): a viewer shows each frame of the
// screen as soon as it is decoded, instead of holding it in its jitter
// buffer for the arrival jitter it estimates, which on a loopback or LAN
// link is mostly our own encoder's frame-to-frame variation. The trade is no
// smoothing of a jittery network's arrivals.
constexpr std::string_view kFieldTrials = "WebRTC-ForceSendPlayoutDelay/min_ms:0,max_ms:0/";

// Chromium keeps only the last --disable-features it is given, so a user's
// own list is merged with ours instead of replacing it.
std::string disabled_features_flag(const std::vector<std::string>& extra) {
  std::string merged = std::string(kDisableFeaturesFlag) + std::string(kDisabledFeatures);
  for (const std::string& flag : extra) {
    if (flag.starts_with(kDisableFeaturesFlag) && flag.size() > kDisableFeaturesFlag.size()) {
      merged += "," + flag.substr(kDisableFeaturesFlag.size());
    }
  }
  return merged;
}

struct FieldTrial {
  std::string name;  // may start with '*' (activated at start-up)
  std::string group;
};

// "Name/Group/Name2/Group2/", the last slash optional, read as Chromium
// reads it; nullopt for a list Chromium refuses (a name or group empty or
// missing).
std::optional<std::vector<FieldTrial>> parse_field_trials(std::string_view list) {
  std::vector<FieldTrial> trials;
  std::size_t next = 0;
  while (next < list.size()) {
    const std::size_t name_end = list.find('/', next);
    if (name_end == std::string_view::npos || name_end == next) return std::nullopt;
    std::size_t group_end = list.find('/', name_end + 1);
    if (group_end == std::string_view::npos) group_end = list.size();
    if (group_end == name_end + 1) return std::nullopt;
    trials.push_back({std::string(list.substr(next, name_end - next)),
                      std::string(list.substr(name_end + 1, group_end - name_end - 1))});
    next = group_end + 1;
  }
  return trials;
}

std::string_view bare_name(std::string_view name) {
  return name.starts_with('*') ? name.substr(1) : name;
}

// Chromium keeps only the last --force-fieldtrials too, so a user's trials
// join ours in one list. Where a user names one of our trials, the user's
// group wins: ours are defaults, and a user (or a benchmark) can tune or
// switch one off ("WebRTC-ForceSendPlayoutDelay/Disabled/") without a new
// build. A user's list Chromium would refuse is left out: Chromium rejects
// a malformed list as a whole, which would take ours with it.
std::string field_trials_flag(const std::vector<std::string>& extra) {
  std::vector<FieldTrial> merged = parse_field_trials(kFieldTrials).value();
  for (const std::string& flag : extra) {
    if (!flag.starts_with(kForceFieldTrialsFlag)) continue;
    const auto theirs = parse_field_trials(std::string_view(flag).substr(kForceFieldTrialsFlag.size()));
    if (!theirs) continue;
    for (const FieldTrial& trial : *theirs) {
      const auto same = std::find_if(merged.begin(), merged.end(), [&](const FieldTrial& ours) {
        return bare_name(ours.name) == bare_name(trial.name);
      });
      if (same != merged.end()) {
        *same = trial;
      } else {
        merged.push_back(trial);
      }
    }
  }
  std::string list = std::string(kForceFieldTrialsFlag);
  for (const FieldTrial& trial : merged) list += trial.name + "/" + trial.group + "/";
  return list;
}

// The same holds for --enable-features; ours is added only on Wayland.
std::optional<std::string> enabled_features_flag(bool wayland_session,
                                                 const std::vector<std::string>& extra) {
  std::string merged = wayland_session ? std::string(kWaylandFeatures) : std::string();
  for (const std::string& flag : extra) {
    if (!flag.starts_with(kEnableFeaturesFlag) || flag.size() == kEnableFeaturesFlag.size()) continue;
    merged += (merged.empty() ? "" : ",") + flag.substr(kEnableFeaturesFlag.size());
  }
  if (merged.empty()) return std::nullopt;
  return std::string(kEnableFeaturesFlag) + merged;
}

bool is_merged_flag(const std::string& flag) {
  return flag.starts_with(kDisableFeaturesFlag) || flag.starts_with(kForceFieldTrialsFlag) ||
         flag.starts_with(kEnableFeaturesFlag);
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
  if (options.running_as_root) {
    // Chromium refuses to start its sandbox as root; everyone else keeps it.
    args.push_back("--no-sandbox");
    // Without the sandbox Chromium lays a bar across the window that says
    // so. The person asked for exactly this with --allow-root, and our own
    // line on stderr has told them what it means; the bar would only shrink
    // the page every test and CI run looks at.
    args.push_back("--test-type");
  }
  // The one flag Debian's launcher script adds that we need, as we start
  // the binary behind it: with a small /dev/shm (containers) the browser
  // otherwise crashes when its shared memory runs out. The script's others
  // are either ours already or about extensions, which this window has none of.
  if (options.small_shared_memory) args.push_back("--disable-dev-shm-usage");
  if (options.wayland_session) args.push_back(std::string(kWaylandPlatformFlag));
  args.push_back(disabled_features_flag(options.extra_flags));
  if (auto enabled = enabled_features_flag(options.wayland_session, options.extra_flags))
    args.push_back(*enabled);
  args.push_back(field_trials_flag(options.extra_flags));
  for (const std::string& flag : options.extra_flags) {
    if (!is_merged_flag(flag)) args.push_back(flag);
  }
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
