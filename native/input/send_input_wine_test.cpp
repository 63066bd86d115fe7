// SendInput end to end: a Windows driver (testing/send_input_driver_win.cpp)
// injects through the real Windows sink under Wine, and this test reads
// back from the X server Wine draws on. Run by scripts/test_windows.sh,
// which names Wine and the driver; elsewhere it skips.
#include <gtest/gtest.h>

// After GoogleTest: Xlib's macros (None, Success, ...) break its templates.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace mirrant {
namespace {

struct DriverRun {
  std::vector<std::string> lines;
  int status = -1;
};

// Runs the driver with one argument per event; bounded, so a wedged Wine
// fails the test instead of hanging it.
DriverRun run_driver(const std::vector<std::string>& events) {
  const char* wine = std::getenv("MIRRANT_WINE");
  const char* driver = std::getenv("MIRRANT_SEND_INPUT_DRIVER");
  std::vector<char*> argv{const_cast<char*>(wine), const_cast<char*>(driver)};
  for (const std::string& event : events) argv.push_back(const_cast<char*>(event.c_str()));
  argv.push_back(nullptr);

  int out[2];
  if (pipe(out) != 0) return {};
  pid_t child = fork();
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execv(wine, argv.data());
    _exit(127);
  }
  close(out[1]);
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    pollfd ready{out[0], POLLIN, 0};
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(child, SIGKILL);
      break;
    }
    if (poll(&ready, 1, 200) <= 0) continue;
    char buffer[4096];
    ssize_t got = read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  close(out[0]);
  DriverRun run;
  waitpid(child, &run.status, 0);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    run.lines.push_back(line);
  }
  return run;
}

std::string move(double x, double y) {
  return "{\"kind\":\"mouse_move\",\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + "}";
}
std::string button(const char* name, bool pressed) {
  return std::string("{\"kind\":\"mouse_button\",\"button\":\"") + name +
         "\",\"pressed\":" + (pressed ? "true" : "false") + "}";
}
std::string wheel(int x, int y) {
  return "{\"kind\":\"mouse_wheel\",\"delta_x\":" + std::to_string(x) + ",\"delta_y\":" + std::to_string(y) +
         "}";
}
std::string text(const char* typed) {
  return std::string("{\"kind\":\"text\",\"text\":\"") + typed + "\"}";
}
std::string key(const char* code, bool pressed) {
  return std::string("{\"kind\":\"key\",\"code\":\"") + code +
         "\",\"pressed\":" + (pressed ? "true" : "false") + "}";
}

std::string line_starting(const DriverRun& run, const std::string& prefix) {
  for (const std::string& line : run.lines) {
    if (line.rfind(prefix, 0) == 0) return line;
  }
  return "";
}

class SendInputUnderWine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("MIRRANT_WINE") || !std::getenv("MIRRANT_SEND_INPUT_DRIVER")) {
      GTEST_SKIP() << "run by scripts/test_windows.sh, which names Wine and the driver";
    }
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr) << "no X display";
    int opcode = 0, event = 0, error = 0;
    ASSERT_TRUE(XQueryExtension(display_, "XInputExtension", &opcode, &event, &error));
    xi_opcode_ = opcode;
    int major = 2, minor = 0;
    ASSERT_EQ(XIQueryVersion(display_, &major, &minor), Success);
    // Raw events show every device event the server sees, whoever it is
    // delivered to.
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    for (int type : {XI_RawButtonPress, XI_RawButtonRelease, XI_RawKeyPress, XI_RawKeyRelease}) {
      XISetMask(bits, type);
    }
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);
    XSync(display_, False);
  }
  void TearDown() override {
    if (display_) XCloseDisplay(display_);
  }

  std::pair<int, int> x_pointer() {
    Window root, child;
    int root_x = 0, root_y = 0, window_x = 0, window_y = 0;
    unsigned mask = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &root_x, &root_y, &window_x,
                  &window_y, &mask);
    return {root_x, root_y};
  }

  // Raw X events since the last call, by type.
  std::map<int, int> raw_events() {
    XSync(display_, False);
    std::map<int, int> seen;
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.xcookie.type == GenericEvent && event.xcookie.extension == xi_opcode_)
        ++seen[event.xcookie.evtype];
    }
    return seen;
  }

  Display* display_ = nullptr;
  int xi_opcode_ = 0;
};

TEST_F(SendInputUnderWine, MovesSpanTheVirtualDesktopAcrossMonitors) {
  // The X root spans every monitor, as the virtual desktop does.
  const int width = DisplayWidth(display_, DefaultScreen(display_));
  const int height = DisplayHeight(display_, DefaultScreen(display_));
  struct Case {
    double x, y;
  };
  // Every point lies on a monitor. Under Wine a move into the strip below
  // the smaller monitor puts the pointer there, and from then on every move
  // is ignored; Windows keeps the pointer on a monitor instead.
  const Case cases[] = {{0, 0}, {0.25, 0.5}, {0.75, 0.5}, {1, 0.9}, {0.999, 0.001}};
  for (const Case& c : cases) {
    DriverRun run = run_driver({move(c.x, c.y)});
    ASSERT_EQ(run.status, 0);
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.front(), "ok");
    // Windows maps 0..65535 onto the first through the last pixel of the
    // virtual desktop (MOUSEEVENTF_VIRTUALDESK).
    const int dx = static_cast<int>(std::lround(c.x * 65535));
    const int dy = static_cast<int>(std::lround(c.y * 65535));
    const std::pair<int, int> expected{dx * width / 65536, dy * height / 65536};
    EXPECT_EQ(x_pointer(), expected) << c.x << "," << c.y;
    EXPECT_EQ(line_starting(run, "cursor "),
              "cursor " + std::to_string(expected.first) + " " + std::to_string(expected.second));
  }
}

TEST_F(SendInputUnderWine, ButtonsWheelAndKeysReachTheWindowUnderThePointer) {
  raw_events();
  DriverRun run = run_driver({
      move(0.5, 0.5),
      button("left", true),
      button("left", false),
      button("right", true),
      button("right", false),
      button("middle", true),
      button("middle", false),
      button("back", true),
      button("back", false),
      button("forward", true),
      button("forward", false),
      wheel(0, 120),
      wheel(0, -240),
      wheel(120, 0),
      key("KeyA", true),
      key("KeyA", false),
      key("ArrowLeft", true),
      key("ArrowLeft", false),
  });
  ASSERT_EQ(run.status, 0);
  std::vector<std::string> results, messages;
  for (const std::string& line : run.lines) {
    if (line.rfind("message ", 0) == 0) {
      messages.push_back(line.substr(8));
    } else if (line.rfind("cursor ", 0) != 0 && line.rfind("locks ", 0) != 0) {
      results.push_back(line);
    }
  }
  EXPECT_EQ(results, std::vector<std::string>(18, "ok"));
  std::vector<std::string> expected = {
      "left down",
      "left up",
      "right down",
      "right up",
      "middle down",
      "middle up",
      "back down",
      "back up",
      "forward down",
      "forward up",
      "wheel y 120",
      "wheel y -240",
      "wheel x 120",
      "key 0x41 down scan 0x1E",
      "char 0x0061",
      "key 0x41 up scan 0x1E",
      // The arrow, not the keypad's 4: the extended flag tells them apart.
      "key 0x25 down scan 0x4B extended",
      "key 0x25 up scan 0x4B extended",
  };
  EXPECT_EQ(messages, expected);

  // Wine delivers injected buttons and keys to its own windows only: the X
  // server sees none of them, so X clients other than Wine's windows do not
  // either. The counts are kept in the test's record.
  std::map<int, int> seen = raw_events();
  RecordProperty("x_raw_button_presses", seen[XI_RawButtonPress]);
  RecordProperty("x_raw_key_presses", seen[XI_RawKeyPress]);
  std::printf("X server saw %d raw button presses and %d raw key presses\n", seen[XI_RawButtonPress],
              seen[XI_RawKeyPress]);
}

// What the driver's window received, without the results and the cursor.
std::vector<std::string> messages_of(const DriverRun& run, const char* prefix) {
  std::vector<std::string> messages;
  const std::string wanted = std::string("message ") + prefix;
  for (const std::string& line : run.lines) {
    if (line.rfind(wanted, 0) == 0) messages.push_back(line.substr(8));
  }
  return messages;
}

TEST_F(SendInputUnderWine, KeysArriveByScanCodeWherePlacesMatter) {
  struct Case {
    const char* code;
    std::string down;
  };
  // The same virtual key at two places: only the scan code and the extended
  // flag say which key it was.
  const Case cases[] = {
      {"KeyY", "key 0x59 down scan 0x15"},
      {"KeyZ", "key 0x5A down scan 0x2C"},
      {"Enter", "key 0x0D down scan 0x1C"},
      {"NumpadEnter", "key 0x0D down scan 0x1C extended"},
      {"ControlLeft", "key 0x11 down scan 0x1D"},
      {"ControlRight", "key 0x11 down scan 0x1D extended"},
      {"Delete", "key 0x2E down scan 0x53 extended"},
      {"Home", "key 0x24 down scan 0x47 extended"},
  };
  std::vector<std::string> events;
  for (const Case& c : cases) {
    events.push_back(key(c.code, true));
    events.push_back(key(c.code, false));
  }
  DriverRun run = run_driver(events);
  ASSERT_EQ(run.status, 0);
  std::vector<std::string> downs;
  for (const std::string& message : messages_of(run, "key ")) {
    if (message.find(" down ") != std::string::npos) downs.push_back(message);
  }
  std::vector<std::string> expected;
  for (const Case& c : cases) expected.push_back(c.down);
  EXPECT_EQ(downs, expected);
}

TEST_F(SendInputUnderWine, TextArrivesAsCharactersWithSurrogatePairs) {
  // Escaped: Wine hands the driver its arguments in the ANSI code page.
  DriverRun run = run_driver({text("z\\u00e4\\u20ac"), text("\\ud83d\\ude00")});
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(messages_of(run, "char "), (std::vector<std::string>{"char 0x007A", "char 0x00E4", "char 0x20AC",
                                                                 "char 0xD83D", "char 0xDE00"}));
}

TEST_F(SendInputUnderWine, LockKeysFollowTheViewer) {
  auto locks = [](bool caps, bool num) {
    return std::string("{\"kind\":\"lock_keys\",\"caps_lock\":") + (caps ? "true" : "false") +
           ",\"num_lock\":" + (num ? "true" : "false") + "}";
  };
  DriverRun run = run_driver({locks(true, true), locks(false, true), locks(false, true)});
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(line_starting(run, "locks "), "locks 0 1");
  // Caps Lock on and off again, Num Lock on once: a lock already right is left alone.
  std::vector<std::string> downs;
  for (const std::string& message : messages_of(run, "key ")) {
    if (message.find(" down ") != std::string::npos) downs.push_back(message);
  }
  EXPECT_EQ(downs, (std::vector<std::string>{"key 0x14 down scan 0x3A", "key 0x90 down scan 0x45 extended",
                                             "key 0x14 down scan 0x3A"}));
}

}  // namespace
}  // namespace mirrant
