#include "window_shell.h"

#include "base64.h"
#include "bridge_script.h"
#include "browser_process.h"
#include "caller_policy.h"
#include "cdp_client.h"
#include "stop_signal.h"
#include "window_size_hints.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <system_error>
#include <utility>
#include <variant>

namespace mirrant {
namespace {

// "https://host:port" of a page address; permissions are granted per origin.
std::string page_origin(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const auto path_start = url.find('/', scheme_end + 3);
  return std::string(url.substr(0, path_start));
}

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr std::chrono::milliseconds kPumpInterval{100};
constexpr std::chrono::milliseconds kTargetPollInterval{50};
constexpr std::chrono::milliseconds kSizeCheckInterval{250};
constexpr std::chrono::milliseconds kCloseGrace{5000};
constexpr std::chrono::milliseconds kExitGrace{10000};
constexpr int kNavigationRetries = 5;
constexpr std::string_view kNavigatedAway = "Inspected target navigated or closed";

// Protocol objects are read leniently: a missing member reads as empty.
const json& member(const json& object, std::string_view key) {
  static const json kEmpty = json::object();
  if (!object.is_object()) return kEmpty;
  const auto found = object.find(key);
  return found == object.end() ? kEmpty : *found;
}

std::string describe(const CdpReply& reply) {
  return reply.error ? reply.error->message : std::string();
}

// One window's life: attach to the browser's page, install interception and
// the bridge, navigate, then answer requests and calls until it closes.
class WindowShell {
 public:
  WindowShell(const ShellOptions& options, CommandBridge& bridge, const AssetServer* assets, DebugPipe& pipe,
              long browser_pid)
      : options_(options),
        browser_pid_(browser_pid),
        size_hints_(WindowSizeHints::create()),
        bridge_(bridge),
        assets_(assets),
        cdp_(pipe),
        policy_(origin_of(options.page_url)) {
    std::error_code ignored;
    moving_storage_ = options.serve_embedded && !options.storage_moved_marker.empty() &&
                      !std::filesystem::exists(options.storage_moved_marker, ignored);
    cdp_.set_event_handler([this](const CdpEvent& event) { on_event(event); });
  }

  // Returns when the browser has gone or the shell gave up.
  void run() {
    const auto started = Clock::now();
    while (!failed()) {
      const PumpStatus status = cdp_.pump(kPumpInterval);
      if (status == PumpStatus::kClosed) break;
      if (stop_requested()) close_browser();
      const auto now = Clock::now();
      if (!page_shown_ && now - started > options_.startup_timeout) {
        fail("the page was not shown within the start-up time");
      }
      if (closing_ && now - close_requested_ > kCloseGrace) break;
      if (target_id_.empty() && now >= next_target_poll_) poll_targets(now);
      if (window_id_ != 0 && now >= next_size_check_) check_window_size(now);
    }
  }

  bool page_shown() const { return page_shown_; }
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  void fail(std::string error) {
    if (error_.empty()) error_ = std::move(error);
  }

  void close_browser() {
    if (closing_) return;
    closing_ = true;
    close_requested_ = Clock::now();
    cdp_.send("Browser.close");
  }

  // The app window's page exists shortly after launch; until then the list
  // holds no page.
  void poll_targets(Clock::time_point now) {
    next_target_poll_ = now + std::chrono::hours(1);
    cdp_.send("Target.getTargets", json::object(), {}, [this](const CdpReply& reply) {
      if (reply.error) return fail("Target.getTargets failed: " + describe(reply));
      for (const json& info : reply.result.value("targetInfos", json::array())) {
        if (info.value("type", "") == "page") return attach(info.value("targetId", ""));
      }
      next_target_poll_ = Clock::now() + kTargetPollInterval;
    });
  }

  void attach(std::string target_id) {
    target_id_ = std::move(target_id);
    cdp_.send("Target.attachToTarget", {{"targetId", target_id_}, {"flatten", true}}, {},
              [this](const CdpReply& reply) {
                if (reply.error) return fail("Target.attachToTarget failed: " + describe(reply));
                session_ = reply.result.value("sessionId", "");
                prepare_page();
              });
  }

  // Everything the page relies on is in place before the first request
  // for our origin can be made: navigation waits for every reply.
  void prepare_page() {
    send_setup("Page.enable", json::object());
    send_setup("Runtime.enable", json::object());
    send_setup("Page.getFrameTree", json::object(), [this](const json& result) {
      policy_.set_main_frame(member(member(result, "frameTree"), "frame").value("id", ""));
    });
    send_setup("Runtime.addBinding", {{"name", kBindingName}});
    send_setup("Page.addScriptToEvaluateOnNewDocument", {{"source", bridge_script()}});
    if (options_.serve_embedded) {
      json patterns =
          json::array({{{"urlPattern", std::string(kAppOrigin) + "/*"}, {"requestStage", "Request"}}});
      if (moving_storage_) {
        patterns.push_back(
            {{"urlPattern", std::string(kFormerAppOrigin) + "/*"}, {"requestStage", "Request"}});
      }
      send_setup("Fetch.enable", {{"patterns", patterns}});
    }
    prepare_browser();
  }

  void prepare_browser() {
    std::error_code ignored;
    std::filesystem::create_directories(options_.download_dir, ignored);
    // Downloads are a convenience; a failure here must not stop the window.
    cdp_.send("Browser.setDownloadBehavior",
              {{"behavior", "allow"}, {"downloadPath", options_.download_dir.string()}});
    // Clipboard sync is the host's choice in the session dialog; a browser
    // prompt on top of it would ask the same person the same question again.
    cdp_.send("Browser.grantPermissions",
              {{"origin", page_origin(options_.page_url)},
               {"permissions", json::array({"clipboardReadWrite", "clipboardSanitizedWrite"})}});
    cdp_.send("Browser.getWindowForTarget", {{"targetId", target_id_}}, {}, [this](const CdpReply& reply) {
      if (!reply.error) window_id_ = reply.result.value("windowId", 0);
    });
  }

  void send_setup(std::string_view method, json params, std::function<void(const json&)> on_result = {}) {
    ++setup_pending_;
    cdp_.send(method, std::move(params), session_,
              [this, method = std::string(method), on_result](const CdpReply& reply) {
                if (reply.error) return fail(method + " failed: " + describe(reply));
                if (on_result) on_result(reply.result);
                if (--setup_pending_ == 0) navigate();
              });
  }

  // The start page replaces itself with ours, so the history holds one entry:
  // "Back" cannot lead to a blank window, and the page may close its window.
  void navigate() {
    if (moving_storage_) return replace_location(std::string(kFormerAppOrigin) + "/", false);
    replace_location(options_.page_url, true);
  }

  void replace_location(const std::string& url, bool ours) {
    navigating_to_ = url;
    const std::string expression = "location.replace(" + dump_json(json(url)) + ")";
    cdp_.send("Runtime.evaluate", {{"expression", expression}}, session_,
              [this, ours](const CdpReply& reply) {
                // The document the expression ran in may already be gone:
                // that is the navigation starting, not a failure.
                const bool navigated = reply.error && reply.error->message == kNavigatedAway;
                if (reply.error && !navigated)
                  return fail("the page could not be loaded: " + describe(reply));
                if (reply.result.contains("exceptionDetails")) {
                  return fail("the page could not be loaded: navigation was refused");
                }
                if (ours) page_shown_ = true;
              });
  }

  // Earlier versions served the page over https; its local storage stays
  // with that origin. A blank page there reads it, and a script that runs
  // before our page's own adds every item our origin does not have yet.
  void copy_former_storage() {
    const std::string expression = "location.origin === " + dump_json(json(kFormerAppOrigin)) +
                                   " ? JSON.stringify(Object.entries(localStorage)) : null";
    cdp_.send("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}}, session_,
              [this](const CdpReply& reply) {
                if (!moving_storage_) return;
                const json value =
                    reply.error ? json() : member(reply.result, "result").value("value", json());
                // Still the start page: the former page's own load is next.
                if (!reply.error && value.is_null() && !reply.result.contains("exceptionDetails")) return;
                moving_storage_ = false;
                const json items =
                    value.is_string() ? json::parse(value.get<std::string>(), nullptr, false) : json();
                if (!items.is_array()) return replace_location(options_.page_url, true);
                std::ofstream(options_.storage_moved_marker)
                    << "local storage of " << kFormerAppOrigin << " copied\n";
                if (items.empty()) return replace_location(options_.page_url, true);
                const std::string script =
                    "(() => { if (location.origin !== " + dump_json(json(kAppOrigin)) +
                    ") return; const items = " + dump_json(items) +
                    "; try { for (const [key, value] of items) "
                    "if (localStorage.getItem(key) === null) localStorage.setItem(key, value); "
                    "} catch {} })()";
                cdp_.send("Page.addScriptToEvaluateOnNewDocument", {{"source", script}}, session_,
                          [this](const CdpReply& added) {
                            if (!added.error) copy_script_ = added.result.value("identifier", "");
                            replace_location(options_.page_url, true);
                          });
              });
  }

  void on_event(const CdpEvent& event) {
    if (event.method == "Target.targetDestroyed" || event.method == "Target.detachedFromTarget") {
      // The window was closed; the browser may linger without windows.
      if (!target_id_.empty() && (event.params.value("targetId", "") == target_id_ ||
                                  event.params.value("sessionId", "") == session_)) {
        close_browser();
      }
      return;
    }
    if (event.session_id != session_ || session_.empty()) return;
    if (event.method == "Fetch.requestPaused") return serve(event.params);
    if (event.method == "Runtime.bindingCalled") return on_binding_called(event.params);
    if (event.method == "Runtime.executionContextCreated") {
      const json& context = member(event.params, "context");
      const json aux = context.value("auxData", json::object());
      return policy_.context_created(context.value("id", 0), context.value("origin", ""),
                                     aux.value("frameId", ""), aux.value("isDefault", false));
    }
    if (event.method == "Runtime.executionContextDestroyed") {
      return policy_.context_destroyed(event.params.value("executionContextId", 0));
    }
    if (event.method == "Runtime.executionContextsCleared") return policy_.contexts_cleared();
    if (event.method == "Page.frameNavigated") return on_frame_navigated(member(event.params, "frame"));
    if (event.method == "Page.loadEventFired")
      return moving_storage_ ? copy_former_storage() : on_page_loaded();
  }

  void serve(const json& params) {
    const std::string request_id = params.value("requestId", "");
    const std::string url = member(params, "request").value("url", "");
    // The former origin only ever gets a blank page, to read its storage.
    if (origin_of(url) == kFormerAppOrigin) {
      cdp_.send("Fetch.fulfillRequest",
                {{"requestId", request_id},
                 {"responseCode", 200},
                 {"responseHeaders", json::array({{{"name", "Content-Type"}, {"value", "text/html"}}})},
                 {"body", base64_encode("<!doctype html><title>Mirrant</title>")}},
                session_);
      return;
    }
    // The pattern only covers our origin; anything else is let through
    // untouched rather than answered with our files.
    if (assets_ == nullptr || origin_of(url) != kAppOrigin) {
      cdp_.send("Fetch.continueRequest", {{"requestId", request_id}}, session_);
      return;
    }
    const AssetResponse response = assets_->serve(url);
    const json headers = json::array({
        {{"name", "Content-Type"}, {"value", response.content_type}},
        {{"name", "Cache-Control"}, {"value", "no-cache"}},
    });
    cdp_.send("Fetch.fulfillRequest",
              {{"requestId", request_id},
               {"responseCode", response.status},
               {"responseHeaders", headers},
               {"body", base64_encode(response.body)}},
              session_);
  }

  void on_binding_called(const json& params) {
    if (params.value("name", "") != kBindingName) return;
    const int context_id = params.value("executionContextId", 0);
    // Calls from any other frame or origin get no answer at all.
    if (!policy_.accepts(context_id)) return;
    BridgeCall call;
    if (!parse_bridge_call(params.value("payload", ""), call)) return;
    const CommandResult result = bridge_.invoke(call.name, call.args);
    const bool ok = std::holds_alternative<json>(result);
    const json value = ok ? std::get<json>(result) : json(std::get<CommandError>(result).message);
    cdp_.send("Runtime.callFunctionOn", settle_call(context_id, call.id, ok, value), session_);
  }

  // A start page that was still loading when we asked it to go on commits
  // anyway and drops our request, which would leave the window blank: ask
  // again.
  void on_frame_navigated(const json& frame) {
    if (frame.contains("parentId") || navigating_to_.empty()) return;
    const std::string url = frame.value("url", "");
    if (origin_of(url) == origin_of(navigating_to_)) {
      navigating_to_.clear();
    } else if (url.starts_with("data:") && navigation_retries_ < kNavigationRetries) {
      ++navigation_retries_;
      replace_location(navigating_to_, navigating_to_ == options_.page_url);
    }
  }

  void on_page_loaded() {
    if (!copy_script_.empty()) {
      // Our page has its copy; later documents must not get the items again.
      cdp_.send("Page.removeScriptToEvaluateOnNewDocument", {{"identifier", copy_script_}}, session_);
      copy_script_.clear();
    }
    if (options_.test_script.empty() || test_script_started_) return;
    const int context_id = policy_.main_context();
    if (context_id == 0) return;
    test_script_started_ = true;
    cdp_.send("Runtime.evaluate",
              {{"expression", options_.test_script},
               {"contextId", context_id},
               {"awaitPromise", true},
               {"returnByValue", true}},
              session_, [this](const CdpReply& reply) {
                json outcome;
                if (reply.error) {
                  outcome = {{"error", reply.error->message}};
                } else if (reply.result.contains("exceptionDetails")) {
                  outcome = {{"exception", member(reply.result, "exceptionDetails")}};
                } else {
                  outcome = member(reply.result, "result").value("value", json());
                }
                std::printf("MIRRANT_TEST_RESULT %s\n", dump_json(outcome).c_str());
                std::fflush(stdout);
                close_browser();
              });
  }

  // Browsers offer no minimum window size through the protocol: the window
  // manager is given the minimum as a hint, and a window made smaller anyway
  // is sized back up.
  void check_window_size(Clock::time_point now) {
    next_size_check_ = now + std::chrono::hours(1);
    size_hints_->apply_minimum(browser_pid_, options_.min_width, options_.min_height);
    cdp_.send("Browser.getWindowBounds", {{"windowId", window_id_}}, {}, [this](const CdpReply& reply) {
      next_size_check_ = Clock::now() + kSizeCheckInterval;
      if (reply.error) return;
      const json& bounds = member(reply.result, "bounds");
      if (bounds.value("windowState", "normal") != "normal") return;
      const int width = bounds.value("width", 0);
      const int height = bounds.value("height", 0);
      if (width >= options_.min_width && height >= options_.min_height) return;
      const json wanted = {{"width", std::max(width, options_.min_width)},
                           {"height", std::max(height, options_.min_height)}};
      cdp_.send("Browser.setWindowBounds", {{"windowId", window_id_}, {"bounds", wanted}});
    });
  }

  const ShellOptions& options_;
  const long browser_pid_;
  std::unique_ptr<WindowSizeHints> size_hints_;
  CommandBridge& bridge_;
  const AssetServer* assets_;
  CdpClient cdp_;
  CallerPolicy policy_;

  std::string error_;
  std::string target_id_;
  std::string session_;
  int window_id_ = 0;
  int setup_pending_ = 0;
  bool page_shown_ = false;
  bool test_script_started_ = false;
  bool moving_storage_ = false;
  std::string navigating_to_;
  int navigation_retries_ = 0;
  std::string copy_script_;
  bool closing_ = false;
  Clock::time_point close_requested_;
  Clock::time_point next_target_poll_ = Clock::now();
  Clock::time_point next_size_check_ = Clock::now();
};

}  // namespace

ShellOutcome run_shell(const ShellOptions& options, CommandBridge& bridge, const AssetServer* assets) {
  install_stop_signal_handlers();
  LaunchedBrowser browser = launch_browser(options.browser, options.browser_args, options.browser_log);
  if (!browser.error.empty()) {
    return {false, "cannot start the browser " + options.browser.string() + ": " + browser.error};
  }
  WindowShell shell(options, bridge, assets, *browser.pipe, browser.process->id());
  shell.run();
  // A browser that closed its pipe is shutting down and still writing the
  // profile (the page's local storage); it gets time to finish before it is
  // made to stop.
  if (shell.failed() || !browser.process->wait_for(kExitGrace)) {
    browser.process->terminate();
    browser.process->wait();
  }
  if (shell.failed()) return {false, shell.error()};
  // Being asked to stop during start-up is an ordinary end, not a failure.
  if (!shell.page_shown() && !stop_requested()) {
    const std::string said = options.browser_log.empty()
                                 ? std::string()
                                 : " (its output is in " + options.browser_log.string() + ")";
    return {false, "the browser " + options.browser.string() + " exited before the page was shown" + said};
  }
  return {true, {}};
}

}  // namespace mirrant
