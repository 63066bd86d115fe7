// Starts the real `mirrant` executable against the system's Chromium under
// the test display and talks to its page through the test-only script hook.
#include "browser_launch.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <optional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace mirrant {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Marks the stdout line that carries the script's value; collect cuts the prefix off and parses
// the remainder as JSON.
constexpr std::string_view kResultPrefix = "MIRRANT_TEST_RESULT ";

// What one run left behind. The exit code stays -1 when a signal ended the host. The result stays
// empty when no stdout line had the prefix, which is not the same as a script that returned null.
struct HostRun {
  int exit_code = -1;
  std::optional<json> result;
  std::string output;  // stdout, then stderr
  std::string stderr_text;
  bool stopped_by_timeout = false;
};

using Env = std::vector<std::pair<std::string, std::string>>;

// Runs the executable as a child process with a data folder made for the test. A test sets
// extra_args_ if it needs them and calls run_app, which forks, lets collect follow the host to its
// end and then adds the stderr file to the output. Several runs in one test share the folder, so
// what one run stores is there for the next.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid keeps test processes that run side by side out of each other's folders, and the test
    // name separates the tests within one process.
    data_dir_ = fs::temp_directory_path() / ("mirrant-host-test-" + std::to_string(getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(data_dir_);
  }

  void TearDown() override {
    // The path is empty when a derived SetUp skipped the test before the folder was made; TearDown
    // runs even then.
    if (!data_dir_.empty()) fs::remove_all(data_dir_);
  }

  // Runs the host until it exits or `timeout` passes (then it is stopped).
  // `while_running` gets the host's pid once it started. The host's stderr
  // (with the browser's) is kept in a file and appended to `output`.
  HostRun run_app(const Env& env, std::chrono::seconds timeout = std::chrono::seconds(60),
                  const std::function<void(pid_t)>& while_running = {}) {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    const std::string data = data_dir_.string();
    const std::string downloads = (data_dir_ / "downloads").string();
    const std::string log = (data_dir_ / "host.log").string();
    std::vector<std::string> args = {MIRRANT_HOST_EXECUTABLE};
    // Tests run as root in CI, where the host starts only when told.
    if (allow_root_ && geteuid() == 0) args.emplace_back("--allow-root");
    args.insert(args.end(), extra_args_.begin(), extra_args_.end());
    // execv wants an array of pointers that ends in null. They point into args, so args must not
    // change after this loop.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // The fork comes before the helper thread starts, and the strings and argv are ready by then,
    // so the child has little left to do before execv.
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], STDOUT_FILENO);
      // With stderr in a file, collect has a single descriptor to read, and a talkative browser
      // cannot block on a full stderr pipe.
      const int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (log_fd >= 0) dup2(log_fd, STDERR_FILENO);
      close(out[0]);
      close(out[1]);
      setenv("MIRRANT_DATA_DIR", data.c_str(), 1);
      setenv("XDG_DOWNLOAD_DIR", downloads.c_str(), 1);
      // Set after the two folders and with overwriting on, so a test's own value for the same name
      // wins.
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      execv(MIRRANT_HOST_EXECUTABLE, argv.data());
      // Reached when execv failed. _exit skips the exit handlers and buffered output copied from
      // the test process, and the test sees exit code 127.
      _exit(127);
    }
    // The parent must drop its own write end, or read would never report the end of the output
    // once the host is gone.
    close(out[1]);
    std::thread helper;
    // The callback runs beside collect, which has to keep emptying the pipe meanwhile. The join
    // further down comes before the references captured here go out of scope.
    if (while_running) helper = std::thread([&] { while_running(pid); });
    HostRun run;
    collect(pid, out[0], timeout, run);
    if (helper.joinable()) helper.join();
    std::ifstream log_file(log);
    run.stderr_text.assign(std::istreambuf_iterator<char>(log_file), {});
    // Appended after collect has searched the output, so a result line counts when it came on
    // stdout and not on stderr.
    run.output += "\n--- host stderr ---\n" + run.stderr_text;
    return run;
  }

  HostRun run_app(const std::string& script, std::chrono::seconds timeout = std::chrono::seconds(60),
                  const std::function<void(pid_t)>& while_running = {}) {
    return run_app(Env{{"MIRRANT_TEST_SCRIPT", script}}, timeout, while_running);
  }

  fs::path data_dir_;
  bool allow_root_ = true;
  std::vector<std::string> extra_args_;

 private:
  // Reads stdout until it closes, then reaps the host and looks for the result. Passing the
  // deadline does not end the reading: the host gets one SIGTERM and its last output is still
  // kept.
  static void collect(pid_t pid, int out, std::chrono::seconds timeout, HostRun& run) {
    const auto deadline = Clock::now() + timeout;
    bool stopped = false;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0 && !stopped) {
        kill(pid, SIGTERM);
        stopped = true;
        run.stopped_by_timeout = true;
      }
      pollfd fd{out, POLLIN, 0};
      // Before the deadline the wait is the time left, so a poll that times out or is interrupted
      // goes back to the top, where the deadline is checked again. After the stop, five quiet
      // seconds end the loop.
      if (poll(&fd, 1, stopped ? 5000 : static_cast<int>(left.count())) <= 0) {
        if (stopped) break;
        continue;
      }
      char buffer[4096];
      const ssize_t got = read(out, buffer, sizeof buffer);
      if (got <= 0) break;
      run.output.append(buffer, static_cast<std::size_t>(got));
    }
    close(out);
    int status = 0;
    // A closed pipe does not mean that the process has ended. WNOHANG gives 0 while it still runs;
    // it then gets SIGTERM, two seconds to leave and at last SIGKILL, after which the blocking
    // waitpid collects it so that no zombie stays.
    if (waitpid(pid, &status, WNOHANG) == 0) {
      kill(pid, SIGTERM);
      std::this_thread::sleep_for(std::chrono::seconds(2));
      if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
      }
    }
    // An exit status exists just for a normal exit. Real codes lie between 0 and 255, so -1 cannot
    // be mistaken for one.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with(kResultPrefix)) {
        // With exceptions turned off, a damaged line gives a discarded JSON value instead of a
        // throw. A later result line replaces an earlier one.
        run.result = json::parse(line.substr(kResultPrefix.size()), nullptr, false);
      }
    }
  }
};

// One browser path does not exist, the other names a program that exits at once. run_host gives
// both failures the same prefix and exit code, so the end of the message has to tell them apart.
TEST_F(HostTest, ABrowserThatCannotRunIsFatalWithExitCode101) {
  const struct {
    const char* browser;
    const char* message;
  } cases[] = {
      {"/nonexistent/chromium",
       "Mirrant: running the application failed: the browser set by "
       "MIRRANT_BROWSER was not found: /nonexistent/chromium"},
      {"/bin/false",
       "Mirrant: running the application failed: the browser /bin/false exited "
       "before the page was shown"},
  };
  for (const auto& c : cases) {
    const HostRun run = run_app(Env{{"MIRRANT_BROWSER", c.browser}}, std::chrono::seconds(30));
    EXPECT_EQ(run.exit_code, 101) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
  }
}

// The flag case sets MIRRANT_SERVER to empty, which counts as unset, and the environment case
// passes no address by flag, so each message names the source that was wrong.
TEST_F(HostTest, ABadServerAddressStopsTheStartWithExitCode2) {
  const struct {
    std::vector<std::string> args;
    const char* env;
    const char* message;
  } cases[] = {
      {{"--server", "http://127.0.0.1:8787/ws"},
       "",
       "Mirrant: --server: the signaling server address must be a ws:// or wss:// URL such as "
       "ws://127.0.0.1:8787/ws: http://127.0.0.1:8787/ws\n"},
      {{},
       "ws://:8787/ws",
       "Mirrant: MIRRANT_SERVER: the signaling server address needs a host name and, if any, a port from 1 "
       "to "
       "65535: ws://:8787/ws\n"},
  };
  for (const auto& c : cases) {
    extra_args_ = c.args;
    const HostRun run = run_app(Env{{"MIRRANT_SERVER", c.env}}, std::chrono::seconds(30));
    EXPECT_EQ(run.exit_code, 2) << run.output;
    // Compared as a whole rather than searched, so an extra line on stderr fails the test too.
    EXPECT_EQ(run.stderr_text, c.message);
    // A log here would mean that the start had got as far as the browser.
    EXPECT_FALSE(fs::exists(data_dir_ / "browser.log"));
  }
}

TEST_F(HostTest, AsRootStartsOnlyWithAllowRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "the refusal is for root; this run is not root";
  allow_root_ = false;
  // A browser that could not show a window anyway: nothing may get as far.
  const HostRun run = run_app(Env{{"MIRRANT_BROWSER", "/bin/false"}}, std::chrono::seconds(30));
  EXPECT_EQ(run.exit_code, 2) << run.output;
  EXPECT_EQ(
      run.stderr_text,
      "Mirrant: refusing to run as root: the window's browser would have to run without its sandbox while "
      "it decodes what the remote side sends. Run Mirrant as an ordinary user, or pass --allow-root (meant "
      "for tests and CI)\n");
  EXPECT_FALSE(fs::exists(data_dir_ / "browser.log"));
  EXPECT_FALSE(fs::exists(data_dir_ / "webview"));
}

class HostSmokeTest : public HostTest {
 protected:
  // Skips the test on a machine without a display or a browser. GTEST_SKIP returns from this
  // function, so the checks come before HostTest::SetUp and a skipped test makes no folder.
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') GTEST_SKIP() << "no DISPLAY";
    const char* path = std::getenv("PATH");
    const BrowserChoice browser =
        find_browser("", [&](std::string_view name) { return find_on_path(name, path ? path : ""); });
    if (!browser.error.empty()) GTEST_SKIP() << browser.error;
    HostTest::SetUp();
  }
};

// Chromium's own log lines: "[pid:tid:MMDD/HHMMSS.micros:LEVEL:file(line)] ...".
bool has_browser_log_line(const std::string& text) {
  // Matches a line with "[12:34:0102/030405.678:INFO:" in it. Being static, the pattern is
  // compiled on the first call and then reused.
  static const std::regex kLine(R"(\[\d+:\d+:\d{4}/\d{6}\.\d+:[A-Z]+:)");
  return std::regex_search(text, kLine);
}

TEST_F(HostSmokeTest, KeepsTheBrowsersOwnOutputInItsLogUnlessVerbose) {
  const fs::path log = data_dir_ / "browser.log";
  for (const bool verbose : {false, true}) {
    // Both passes use one data folder. Without this the log of the first pass would still be there
    // when the second checks that none exists.
    fs::remove(log);
    extra_args_ = verbose ? std::vector<std::string>{"--verbose"} : std::vector<std::string>{};
    // Makes sure the browser has something to say, whatever the machine.
    const HostRun run = run_app(
        Env{{"MIRRANT_TEST_SCRIPT", "'shown'"}, {"MIRRANT_BROWSER_FLAGS", "--enable-logging=stderr"}});
    ASSERT_EQ(run.result, json("shown")) << run.output;
    EXPECT_EQ(run.exit_code, 0) << run.output;
    if (verbose) {
      EXPECT_TRUE(has_browser_log_line(run.stderr_text)) << run.stderr_text;
      EXPECT_FALSE(fs::exists(log));
      continue;
    }
    // Only our own lines: the desktop it drives and, as root, the one that
    // says the browser has no sandbox.
    std::istringstream lines(run.stderr_text);
    int ours = 0;
    for (std::string line; std::getline(lines, line);) {
      EXPECT_TRUE(line.starts_with("Mirrant: ")) << line;
      ++ours;
    }
    EXPECT_EQ(ours, geteuid() == 0 ? 2 : 1) << run.stderr_text;
    EXPECT_NE(run.stderr_text.find("Mirrant: driving the X11 desktop"), std::string::npos) << run.stderr_text;
    std::ifstream written(log);
    ASSERT_TRUE(written) << "no " << log;
    EXPECT_TRUE(has_browser_log_line(std::string(std::istreambuf_iterator<char>(written), {})));
  }
}

// The script waits one second and then up to 100 times 100 ms for a height, so about 11 seconds at
// most, well inside the run's 60. Equal inner and outer heights mean that nothing else takes space
// from the page.
TEST_F(HostSmokeTest, GivesThePageTheWholeWindowWithNoBarAcrossIt) {
  // Without a window manager the window is the page; any bar of the
  // browser's (as root, the one about --no-sandbox) takes its height from
  // the page.
  // The window reads as 0 high until it is mapped, which beside other
  // windows on the same X server can take longer than a second.
  const HostRun run = run_app(R"JS((async () => {
    await new Promise((r) => setTimeout(r, 1000));
    for (let i = 0; i < 100 && outerHeight === 0; i++) await new Promise((r) => setTimeout(r, 100));
    return { outer: outerHeight, inner: innerHeight };
  })())JS");
  ASSERT_TRUE(run.result.has_value()) << run.output;
  EXPECT_EQ((*run.result)["inner"], (*run.result)["outer"]) << run.output;
}

// One script gathers all the page can see and the checks follow here: the secure context, the
// command replies, the page given for an unknown path, the content types and a download. It waits
// 1.5 seconds after the click so that the file can be written before the result goes back.
TEST_F(HostSmokeTest, ServesThePageAndAnswersCommandsFromIt) {
  const HostRun run = run_app(R"JS((async () => {
    const out = { secure: isSecureContext, origin: location.origin, title: document.title };
    // A plain-http page on a *.localhost name is still a secure context:
    // the features a session needs stay available.
    out.features = {
      subtle: typeof crypto.subtle?.digest,
      peer: typeof RTCPeerConnection,
      capture: typeof navigator.mediaDevices?.getDisplayMedia,
    };
    const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ error: e }));
    out.known = await settle(mirrantNative.invoke('clear_session_permissions', {}));
    out.unknown = await settle(mirrantNative.invoke('Clear_Session_Permissions'));
    const missing = await fetch('/no/such/page');
    out.fallbackType = missing.headers.get('content-type');
    out.fallbackIsIndex = (await missing.text()).includes('<div id="root">');
    const script = document.querySelector('script[src]');
    out.scriptType = script ? (await fetch(script.src)).headers.get('content-type') : null;
    const link = document.createElement('a');
    link.download = 'received.txt';
    link.href = URL.createObjectURL(new Blob(['file body']));
    link.click();
    await new Promise((r) => setTimeout(r, 1500));
    return out;
  })())JS");
  ASSERT_TRUE(run.result.has_value()) << run.output;
  const json& result = *run.result;
  EXPECT_EQ(result["secure"], true);
  EXPECT_EQ(result["origin"], "http://mirrant.localhost");
  EXPECT_EQ(result["features"],
            json({{"subtle", "function"}, {"peer", "function"}, {"capture", "function"}}));
  EXPECT_EQ(result["title"], "Mirrant — Remote Desktop");
#if MIRRANT_HAVE_NATIVE_COMMANDS
  // Checked just in builds with the command library, because NoCommands refuses this name like any
  // other.
  EXPECT_EQ(result["known"], json({{"ok", nullptr}}));
#endif
  // The name differs from the known one in its capitals alone, so with the command library built
  // in a refusal shows that case matters.
  ASSERT_TRUE(result["unknown"].contains("error")) << result.dump();
  EXPECT_TRUE(result["unknown"]["error"].is_string());
  EXPECT_NE(result["unknown"]["error"], "");
  // An unknown path is answered with the index page as HTML rather than with an error; the root
  // element found in its text confirms it.
  EXPECT_EQ(result["fallbackType"], "text/html; charset=utf-8");
  EXPECT_EQ(result["fallbackIsIndex"], true);
  EXPECT_EQ(result["scriptType"], "text/javascript; charset=utf-8");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  // run_app points XDG_DOWNLOAD_DIR at this folder. If the file is missing, the stream fails, body
  // stays empty and the comparison reports it.
  std::ifstream downloaded(data_dir_ / "downloads" / "received.txt");
  std::string body;
  std::getline(downloaded, body);
  EXPECT_EQ(body, "file body");
}

// Each frame races its call against two seconds and posts the outcome to the main page, which
// waits up to ten seconds for both. A resolved and a rejected call both count as "answered", so
// "no answer" means that neither kind of reply came in time.
TEST_F(HostSmokeTest, RefusesCallsFromFramesOtherThanTheMainPage) {
  // Both frames run in the page's process, so the browser gives them the
  // binding and the bridge object: only the host's check keeps them out.
  // The main frame's call afterwards shows the bridge itself still answers.
  const HostRun run = run_app(R"JS((async () => {
    const body = (label) => `<script>
      const report = (v) => parent.postMessage(Object.assign({ label: '${label}', origin }, v), '*');
      if (typeof mirrantNative !== 'object') report({ bridge: false });
      else {
        const call = mirrantNative.invoke('list_displays', {}).then(() => 'answered', () => 'answered');
        const silence = new Promise((r) => setTimeout(() => r('no answer'), 2000));
        Promise.race([call, silence]).then((answer) => report({ bridge: true, answer }));
      }
    <\/script>`;
    const frames = {};
    const reported = new Promise((resolve) => addEventListener('message', (e) => {
      frames[e.data.label] = e.data;
      if (Object.keys(frames).length === 2) resolve();
    }));
    const otherOrigin = document.createElement('iframe');
    otherOrigin.src = 'data:text/html,' + encodeURIComponent(body('otherOrigin'));
    const childFrame = document.createElement('iframe');
    childFrame.srcdoc = body('childFrame');
    document.body.append(otherOrigin, childFrame);
    await Promise.race([reported, new Promise((r) => setTimeout(r, 10000))]);
    const main = await mirrantNative.invoke('No_Such_Command').then(() => 'resolved', () => 'rejected');
    return { frames, main };
  })())JS");
  ASSERT_TRUE(run.result.has_value()) << run.output;
  const json& result = *run.result;
  struct Case {
    const char* label;
    const char* origin;
  };
  // A data: page has an opaque origin, which reads as "null", while a srcdoc frame inherits the
  // origin of its page. The second row thus shows that having the page's origin is not enough to
  // get an answer.
  for (const Case& c : {Case{"otherOrigin", "null"}, Case{"childFrame", "http://mirrant.localhost"}}) {
    const json& frame = result["frames"][c.label];
    EXPECT_EQ(frame["origin"], c.origin) << result.dump();
    EXPECT_EQ(frame["bridge"], true) << result.dump();
    EXPECT_EQ(frame["answer"], "no answer") << result.dump();
  }
  EXPECT_EQ(result["main"], "rejected");
  EXPECT_EQ(run.exit_code, 0) << run.output;
}

// The browser is the host's child; its windows carry its pid.
std::string find_host_window(pid_t host) {
  // The browser and then its window appear some time after the fork, so this tries 200 times, 100
  // ms apart: about 20 seconds plus the time the searches take. An empty result means that no
  // window was found.
  for (int attempt = 0; attempt < 200; ++attempt) {
    // Linux lists the child pids of the host's main thread here, separated by spaces; the first
    // one is taken as the browser.
    std::ifstream children("/proc/" + std::to_string(host) + "/task/" + std::to_string(host) + "/children");
    pid_t browser = 0;
    if (children >> browser && browser > 0) {
      const std::string command =
          "xdotool search --all --pid " + std::to_string(browser) + " --name Mirrant 2>/dev/null";
      if (FILE* out = popen(command.c_str(), "r")) {
        char line[64] = {};
        const bool found = std::fgets(line, sizeof line, out) != nullptr;
        pclose(out);
        // The first line is one window id. Its newline has to go, because the id is put into later
        // shell commands.
        if (found) return std::string(line, std::strcspn(line, "\n"));
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return {};
}

// Gives the command's stdout, or empty text if it could not be started. The exit status is
// dropped, so a caller notices a failure by the lines it does not find.
std::string run_command(const std::string& command) {
  std::string output;
  if (FILE* out = popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, out) != nullptr) output += buffer;
    pclose(out);
  }
  return output;
}

struct Geometry {
  int width = 0;
  int height = 0;
};

// Reads lines such as "WIDTH=1180" and "HEIGHT=760", cutting 6 and 7 characters off the front. If
// xdotool prints no such lines the size stays 0 by 0, which the size checks in this test do not
// accept.
Geometry window_geometry(const std::string& window) {
  const std::string text = run_command("xdotool getwindowgeometry --shell " + window);
  Geometry geometry;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("WIDTH=")) geometry.width = std::stoi(line.substr(6));
    if (line.starts_with("HEIGHT=")) geometry.height = std::stoi(line.substr(7));
  }
  return geometry;
}

// Polls until `done` holds or about ten seconds passed.
template <typename Done>
Geometry wait_for_geometry(const std::string& window, Done done) {
  Geometry geometry;
  for (int attempt = 0; attempt < 100; ++attempt) {
    geometry = window_geometry(window);
    if (done(geometry)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The last size read, even if done never held, so the caller's checks show what the window
  // really measured.
  return geometry;
}

// The minimum size the window manager is told (WM_NORMAL_HINTS), once it
// reaches at least 900 wide or about five seconds passed.
Geometry wait_for_minimum_hint(Window window) {
  Display* display = XOpenDisplay(nullptr);
  Geometry minimum;
  if (display == nullptr) return minimum;
  for (int attempt = 0; attempt < 50 && minimum.width < 900; ++attempt) {
    XSizeHints hints{};
    long supplied = 0;
    // Without the PMinSize flag the window has set no minimum, and the two fields must not be
    // taken for one.
    if (XGetWMNormalHints(display, window, &hints, &supplied) && (hints.flags & PMinSize)) {
      minimum = {hints.min_width, hints.min_height};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  XCloseDisplay(display);
  return minimum;
}

// The script never finishes, so the host stays up while the callback measures the window, shrinks
// it to 600 by 400, waits for it to grow back and sends SIGTERM. The pauses add up to at most
// about 45 seconds (20, 10, 5 and 10), which leaves room inside the run's 60.
TEST_F(HostSmokeTest, SizesTheWindowBackUpToTheMinimumAndStopsOnSigterm) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xdotool";
  std::string window;
  Geometry initial;
  Geometry restored;
  Geometry hinted;
  int resize_status = -1;
  const HostRun run = run_app("new Promise(() => {})", std::chrono::seconds(60), [&](pid_t host) {
    window = find_host_window(host);
    // Without a window no SIGTERM is sent from here: the run lasts until its timeout, and the
    // first assertion after it reports the missing window.
    if (window.empty()) return;
    initial = wait_for_geometry(window, [](Geometry g) { return g.width == 1180 && g.height == 760; });
    hinted = wait_for_minimum_hint(std::stoul(window));
    resize_status = std::system(("xdotool windowsize " + window + " 600 400").c_str());
    restored = wait_for_geometry(window, [](Geometry g) { return g.width >= 900 && g.height >= 620; });
    kill(host, SIGTERM);
  });
  // run_app has joined the helper thread by now, so the values it wrote can be read without a
  // lock.
  ASSERT_FALSE(window.empty()) << "the window was not found\n" << run.output;
  EXPECT_EQ(initial.width, 1180);
  EXPECT_EQ(initial.height, 760);
  EXPECT_EQ(hinted.width, 900);
  EXPECT_EQ(hinted.height, 620);
  EXPECT_EQ(resize_status, 0);
  EXPECT_GE(restored.width, 900);
  EXPECT_GE(restored.height, 620);
  EXPECT_EQ(run.exit_code, 0) << run.output;
}

// The comma expression starts the timer and then yields a promise that never settles, so no script
// value can end this run. A missing result and no timeout together show that closing the window
// did.
TEST_F(HostSmokeTest, ClosingTheWindowEndsTheProcessWithZero) {
  const HostRun run =
      run_app("setTimeout(() => window.close(), 300), new Promise(() => {})", std::chrono::seconds(30));
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_FALSE(run.stopped_by_timeout) << run.output;
  EXPECT_FALSE(run.result.has_value()) << run.output;
}

// The script returns one flat array, the history length first and then the two permission states.
// A length of 1 means that the tab held no other page before ours.
TEST_F(HostSmokeTest, OpensOneHistoryEntryWithTheClipboardGrantedToOurPage) {
  const HostRun run = run_app(
      "Promise.all(['clipboard-read', 'clipboard-write'].map("
      "  name => navigator.permissions.query({name}).then(p => p.state)))"
      ".then(states => [history.length, ...states])");
  EXPECT_EQ(run.result, json::array({1, "granted", "granted"})) << run.output;
}

// The two runs are separate host processes that share this test's data folder, so the value can
// reach the second one just by way of the disk. The comma expression makes 'stored' the script's
// value, which confirms that the write was made.
TEST_F(HostSmokeTest, KeepsThePagesLocalStorageBetweenRuns) {
  const HostRun first = run_app("localStorage.setItem('mirrant.test', 'kept'), 'stored'");
  ASSERT_EQ(first.result, json("stored")) << first.output;
  EXPECT_EQ(first.exit_code, 0) << first.output;
  EXPECT_TRUE(fs::is_directory(data_dir_ / "webview")) << first.output;
  const HostRun second = run_app("localStorage.getItem('mirrant.test')");
  EXPECT_EQ(second.result, json("kept")) << second.output;
}

}  // namespace
}  // namespace mirrant
