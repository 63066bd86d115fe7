// Finding the browser on Windows: PATH entries split at ';' with ".exe"
// added to bare names, and Edge in its install folders; then the browser
// found is started with the arguments the shell chose.
#include "browser_launch.h"
#include "browser_process.h"
#include "shell_settings.h"
#include "stand_in_browser_win.h"
#include "testing/scratch_directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace mirrant {
namespace {

namespace fs = std::filesystem;

// Parent folders are made first because an output stream does not create them. The two bytes only
// make the file exist for lookups; the test that starts a browser copies the real helper instead.
void make_file(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "MZ";
}

// Sets (or with an empty value removes) an environment variable for one
// test and puts the old value back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is copied into a string before the variable changes, since the pointer from
    // getenv may not survive the _putenv_s call below.
    if (const char* old = std::getenv(name)) previous_ = old;
    _putenv_s(name, value.c_str());
  }
  // A variable that was unset before is removed again, because _putenv_s treats an empty value as
  // removal.
  ~ScopedEnv() { _putenv_s(name_, previous_ ? previous_->c_str() : ""); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive this object; the callers here pass string
  // literals or entries of kEdgeRoots.
  const char* name_;
  std::optional<std::string> previous_;
};

// The edge tests use these names both as variables to set and as folder names under the scratch
// directory.
constexpr const char* kEdgeRoots[] = {"ProgramFiles(x86)", "ProgramFiles", "LOCALAPPDATA"};

fs::path edge_under(const fs::path& root) {
  return root / "Microsoft" / "Edge" / "Application" / "msedge.exe";
}

ShellSettings settings_in(const fs::path& root) {
  ShellSettings settings;
  settings.data_dir = (root / "data").string();
  settings.home = root.string();
  return settings;
}

const WindowSetup kWindow{"app.mirrant.Mirrant", "http://mirrant.localhost/", true, 1280, 800, 640, 480};

TEST(WindowsBrowserDiscovery, PathEntriesSplitAtSemicolonsAndBareNamesGainExe) {
  test_support::ScratchDirectory scratch("mirrant-path");
  const fs::path root = scratch.path();
  make_file(root / "b" / "chromium.exe");
  make_file(root / "b" / "extensionless");
  // The folder "a" is never created and the double semicolon leaves an empty entry, so a lookup
  // has to pass over both before it reaches "b".
  const std::string path = (root / "a").string() + ";;" + (root / "b").string();

  EXPECT_EQ(find_on_path("chromium", path), root / "b" / "chromium.exe");
  EXPECT_EQ(find_on_path("chromium.exe", path), root / "b" / "chromium.exe");
  EXPECT_EQ(find_on_path("extensionless", path), std::nullopt);  // looked up as extensionless.exe
  EXPECT_EQ(find_on_path("msedge", path), std::nullopt);
  // A ':' is part of a Windows path, never a separator.
  EXPECT_EQ(find_on_path("chromium", root.string() + "\\b"), root / "b" / "chromium.exe");
  // A full path is accepted as it stands, even with an empty PATH.
  EXPECT_EQ(find_on_path((root / "b" / "chromium.exe").string(), ""), root / "b" / "chromium.exe");
}

TEST(WindowsBrowserDiscovery, EdgeIsFoundInEachOfItsInstallFolders) {
  for (const char* installed_in : kEdgeRoots) {
    test_support::ScratchDirectory scratch("mirrant-edge");
    // Held by pointer because ScopedEnv cannot be copied or moved. Declared after the scratch
    // directory, so the variables are restored before that directory goes away.
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const char* root : kEdgeRoots) {
      // All three variables point into the scratch directory, so an Edge really installed on the
      // machine cannot be found in its place. Only the folder under test receives the file.
      env.push_back(std::make_unique<ScopedEnv>(root, (scratch.path() / root).string()));
    }
    make_file(edge_under(scratch.path() / installed_in));

    const ShellOptionsResult made = make_shell_options(kWindow, settings_in(scratch.path()));
    EXPECT_EQ(made.error, "") << installed_in;
    EXPECT_EQ(made.options.browser, edge_under(scratch.path() / installed_in)) << installed_in;
  }
}

TEST(WindowsBrowserDiscovery, NoBrowserAnywhereIsAnErrorNamingTheSetting) {
  test_support::ScratchDirectory scratch("mirrant-edge");
  std::vector<std::unique_ptr<ScopedEnv>> env;
  for (const char* root : kEdgeRoots) env.push_back(std::make_unique<ScopedEnv>(root, ""));
  const ShellOptionsResult made = make_shell_options(kWindow, settings_in(scratch.path()));
  EXPECT_TRUE(made.options.browser.empty());
  EXPECT_NE(made.error.find("set MIRRANT_BROWSER"), std::string::npos) << made.error;
}

TEST(WindowsBrowserDiscovery, TheBrowserFoundStartsWithTheShellsArguments) {
  test_support::ScratchDirectory scratch("mirrant-edge");
  ScopedEnv program_files("ProgramFiles", (scratch.path() / "Program Files").string());
  // Removed so that an Edge installed in the real folder is not picked instead of the copy.
  ScopedEnv program_files_x86("ProgramFiles(x86)", "");
  fs::create_directories(edge_under(scratch.path() / "Program Files").parent_path());
  // The helper stands in under Edge's name and reports the arguments it was started with.
  // copy_file does not create folders, hence the step before.
  fs::copy_file(helper_path(), edge_under(scratch.path() / "Program Files"));

  const ShellOptionsResult made = make_shell_options(kWindow, settings_in(scratch.path()));
  ASSERT_EQ(made.error, "");
  // The test itself never creates this folder, so its presence shows that make_shell_options did.
  EXPECT_TRUE(fs::is_directory(scratch.path() / "data" / "webview"));
  const std::vector<std::string>& args = made.options.browser_args;
  EXPECT_NE(std::find(args.begin(), args.end(),
                      "--user-data-dir=" + (scratch.path() / "data" / "webview").string()),
            args.end());
  // Searching backwards from position 0 can only match at the start, so a result of 0 means the
  // argument begins with the prefix.
  for (const std::string& arg : args) EXPECT_NE(arg.rfind("--class=", 0), 0u) << "an X11-only flag: " << arg;

  LaunchedBrowser browser = launch_browser(made.options.browser, args);
  ASSERT_EQ(browser.error, "");
  MessageReader reader(*browser.pipe);
  const std::vector<std::string> seen = reader.arguments();
  // A bad header gives an empty list and a pipe that ends early a short one. The check must stop
  // the test here, as the loop indexes both lists together.
  ASSERT_EQ(seen.size(), args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    // The launch replaces this one argument with the same flag plus "=" and a value, so only the
    // prefix can be compared; the others must arrive unchanged and in order.
    if (args[i] == pipe_flag_placeholder()) {
      EXPECT_EQ(seen[i].rfind(pipe_flag_placeholder() + "=", 0), 0u) << seen[i];
    } else {
      EXPECT_EQ(seen[i], args[i]);
    }
  }
}

}  // namespace
}  // namespace mirrant
