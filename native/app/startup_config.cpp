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

}  // namespace

StartupConfig build_startup_config() {
  StartupConfig config;
  config.window.app_id = kAppId;
#ifdef MIRRANT_DEV_PAGE
  config.window.page_url = std::string(kPageUrl);
#else
  config.window.page_url = std::string(kAppOrigin) + "/index.html";
#endif
  config.window.serve_embedded = kServeEmbedded;
  config.window.width = kInitialWidth;
  config.window.height = kInitialHeight;
  config.window.min_width = kMinimumWidth;
  config.window.min_height = kMinimumHeight;
  config.settings = read_shell_settings();
  config.assets = embedded_web_assets();
  config.shell = make_shell_options(config.window, config.settings);
  return config;
}

}  // namespace mirrant
