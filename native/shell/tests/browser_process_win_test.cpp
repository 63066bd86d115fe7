// The Windows launch and DevTools pipe against a stand-in browser
// (pipe_echo_helper_win.cpp) that echoes what it is sent on the handles it
// inherited.
#include "browser_process.h"
#include "debug_pipe.h"
#include "stand_in_browser_win.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mirrant {
namespace {

using namespace std::chrono_literals;

// Returns the exit code, or 0xFFFFFFFF when the process can't be opened. Callers wait for the end
// first, because a running process reports STILL_ACTIVE instead. Opening by id after the end works
// only while another handle keeps the process object alive.
DWORD exit_code(const BrowserProcess& process) {
  HANDLE handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(process.id()));
  DWORD code = 0xFFFFFFFF;
  if (handle != nullptr) {
    GetExitCodeProcess(handle, &code);
    CloseHandle(handle);
  }
  return code;
}

TEST(LaunchBrowser, ArgumentsArriveUnchangedAndThePipeFlagNamesTheInheritedHandles) {
  // The helper splits its command line with CommandLineToArgvW, where backslashes are special only
  // before a quote. "C:\Program Files\Browser\" needs quoting for its space, so its last backslash
  // must be doubled or it would escape the closing quote. The empty argument must survive as well.
  const std::vector<std::string> args = {
      pipe_flag_placeholder(),
      "--app=http://127.0.0.1:4242/#/host?x=1&y=2",
      "with space",
      "tab\there",
      "quote\"inside",
      "trailing backslash\\",
      "C:\\Program Files\\Browser\\",
      "back\\\\\"slashes",
      "",
      "gr\xC3\xBC\xC3\x9F \xE6\x97\xA5\xE6\x9C\xAC",
  };
  LaunchedBrowser browser = launch_browser(helper_path(), args);
  ASSERT_TRUE(browser.error.empty()) << browser.error;
  ASSERT_NE(browser.process->id(), 0);
  MessageReader reader(*browser.pipe);
  std::vector<std::string> seen = reader.arguments();
  ASSERT_EQ(seen.size(), args.size());
  // The handle values are known only at launch, so just the flag and its equals sign are compared.
  EXPECT_EQ(seen[0].rfind(pipe_flag_placeholder() + "=", 0), 0u) << seen[0];
  for (std::size_t i = 1; i < args.size(); ++i) EXPECT_EQ(seen[i], args[i]) << i;
}

TEST(LaunchBrowser, MessagesTravelBothWaysWhateverTheirSize) {
  LaunchedBrowser browser = launch_browser(helper_path(), {pipe_flag_placeholder()});
  ASSERT_TRUE(browser.error.empty()) << browser.error;
  MessageReader reader(*browser.pipe);
  // Takes the helper's start-up report off the pipe; otherwise the first next() would return that
  // report instead of an echo.
  reader.arguments();

  // Larger than a pipe's buffer, so both sides' writes have to wait.
  const std::string large(300 * 1024, 'x');
  const std::vector<std::string> messages = {"{\"id\":1}", "", large, "{\"id\":2,\"method\":\"\xC3\xA9\"}"};
  std::string stream;
  for (const std::string& message : messages) stream += message + '\0';
  // The whole stream goes out before any echo is read. The helper stops reading while its own echo
  // is blocked, so write must complete without the test reading at the same time.
  ASSERT_TRUE(browser.pipe->write(stream));
  for (const std::string& message : messages) {
    auto echoed = reader.next();
    ASSERT_TRUE(echoed.has_value());
    EXPECT_EQ(echoed->size(), message.size());
    EXPECT_EQ(*echoed, message);
  }
}

TEST(LaunchBrowser, ReadsTimeOutWhileTheBrowserIsQuiet) {
  LaunchedBrowser browser = launch_browser(helper_path(), {pipe_flag_placeholder()});
  ASSERT_TRUE(browser.error.empty()) << browser.error;
  MessageReader reader(*browser.pipe);
  reader.arguments();
  std::string out;
  // A quiet pipe is reported as a timeout, distinct from a closed one, and adds nothing to the
  // output.
  EXPECT_EQ(browser.pipe->read(out, 50ms), PipeRead::kTimeout);
  EXPECT_TRUE(out.empty());
}

TEST(LaunchBrowser, ClosingOurEndEndsTheBrowsersInput) {
  // The browser sees the end of its input only if no copy of our write end
  // leaked into it.
  LaunchedBrowser browser = launch_browser(helper_path(), {pipe_flag_placeholder()});
  ASSERT_TRUE(browser.error.empty()) << browser.error;
  MessageReader(*browser.pipe).arguments();
  // Closing the pipe ends the helper's input, and it then returns 0. The process object stays, so
  // its exit can still be observed.
  browser.pipe.reset();
  ASSERT_TRUE(browser.process->wait_for(kPatience));
  EXPECT_EQ(exit_code(*browser.process), 0u);
}

TEST(LaunchBrowser, TheBrowserExitingClosesThePipe) {
  struct Case {
    const char* name;
    bool terminate;
  };
  for (const Case& c : {Case{"exits by itself", false}, Case{"is terminated", true}}) {
    LaunchedBrowser browser = launch_browser(helper_path(), {pipe_flag_placeholder()});
    ASSERT_TRUE(browser.error.empty()) << browser.error;
    MessageReader reader(*browser.pipe);
    reader.arguments();
    if (c.terminate) {
      browser.process->terminate();
    } else {
      ASSERT_TRUE(browser.pipe->write(std::string("exit:7") + '\0'));
    }
    ASSERT_TRUE(browser.process->wait_for(kPatience)) << c.name;
    // A terminated browser reports 0, and the one told to exit reports the 7 it was sent, so the
    // code shows which path ended it.
    EXPECT_EQ(exit_code(*browser.process), c.terminate ? 0u : 7u) << c.name;
    // What the browser wrote before it went is still read after it went.
    if (!c.terminate) {
      EXPECT_EQ(reader.next(), std::optional<std::string>("bye 7"));
    }
    EXPECT_FALSE(reader.next().has_value()) << c.name;
    // An empty result alone doesn't say why reading stopped; the last status must be closed and
    // not a timeout.
    EXPECT_EQ(reader.last(), PipeRead::kClosed) << c.name;
    EXPECT_FALSE(browser.pipe->write("after the end")) << c.name;
  }
}

TEST(LaunchBrowser, DestroyingTheProcessEndsTheBrowser) {
  LaunchedBrowser browser = launch_browser(helper_path(), {pipe_flag_placeholder()});
  ASSERT_TRUE(browser.error.empty()) << browser.error;
  MessageReader(*browser.pipe).arguments();
  // Opened before the reset, because the id may no longer lead to this process once its last
  // handle is gone.
  HANDLE handle = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(browser.process->id()));
  ASSERT_NE(handle, nullptr);
  browser.process.reset();
  // A wait of zero only tests the state, so the process must already have ended when the
  // destructor returns.
  EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_OBJECT_0);
  CloseHandle(handle);
}

TEST(LaunchBrowser, AMissingExecutableIsAnError) {
  LaunchedBrowser browser =
      launch_browser(helper_path().parent_path() / "no-such-browser.exe", {pipe_flag_placeholder()});
  // Windows error 2 means that the file was not found. A failed launch leaves neither a process
  // nor a pipe behind.
  EXPECT_EQ(browser.error, "CreateProcess failed with error 2");
  EXPECT_EQ(browser.process, nullptr);
  EXPECT_EQ(browser.pipe, nullptr);
}

}  // namespace
}  // namespace mirrant
