#pragma once

#include "command_line.h"
#include "embedded_assets.h"
#include "shell_settings.h"

#include <span>
#include <string>
#include <string_view>

namespace mirrant {

inline constexpr std::string_view kProductName = "Mirrant";
inline constexpr std::string_view kVersion = "0.1.0";
// Per-user data (the browser profile with the page's local storage) lives
// in a folder named after it.
inline constexpr std::string_view kAppId = "app.mirrant.Mirrant";
inline constexpr std::string_view kWindowLabel = "main";
// Set by the page's own <title>; kept here as the name the window is known by.
inline constexpr std::string_view kWindowTitle = "Mirrant — Remote Desktop";

// Everything the process needs before the window opens, fixed at build
// time apart from the shell settings read from the environment.
struct StartupConfig {
  WindowSetup window;
  ShellSettings settings;
  std::span<const EmbeddedAsset> assets;
  ShellOptionsResult shell;
};

StartupConfig build_startup_config(const AppArguments& arguments);

// The page's address with the signaling server the page starts with, as the
// query parameter "server" (the page reads it only inside this shell).
// `server_url` empty: the page as it is, so it uses its own default.
std::string page_address(std::string_view page_url, std::string_view server_url);

}  // namespace mirrant
