/*
 * Covers what happens before a browser runs: finding the executable, looking behind a
 * distribution's launcher script, splitting the user's extra flags and building the argument list.
 * It also checks how the data and download directories are chosen. Environment values and
 * installed programs are passed in as arguments, so the results don't depend on the machine
 * running the tests. Only the path search and the launcher tests touch real files, in temporary
 * directories they remove afterwards.
 */
#include "browser_launch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>

namespace mirrant {
namespace {

using Paths = std::set<std::string>;

// Replaces the search for installed programs with a fixed set. A bare name is tried under /usr/bin
// first and then as given, so "chromium" becomes /usr/bin/chromium while "/opt/edge/msedge"
// matches its own entry. The set is captured by value, so the returned lambda stays valid after
// the caller's set is gone.
auto lookup(const Paths& installed) {
  return [installed](std::string_view name) -> std::optional<std::filesystem::path> {
    const std::string path = "/usr/bin/" + std::string(name);
    if (installed.count(path)) return std::filesystem::path(path);
    if (installed.count(std::string(name))) return std::filesystem::path(name);
    return std::nullopt;
  };
}

TEST(find_browser, PicksTheFirstCandidateInOrder) {
  struct Case {
    Paths installed;
    std::string expected;
  };
  // A std::set sorts its entries, so the order written here has no effect. The second row shows
  // the candidate order at work: chromium-browser is chosen although google-chrome is installed
  // too.
  const Case cases[] = {
      {{"/usr/bin/chromium", "/usr/bin/google-chrome"}, "/usr/bin/chromium"},
      {{"/usr/bin/google-chrome", "/usr/bin/chromium-browser"}, "/usr/bin/chromium-browser"},
      {{"/usr/bin/microsoft-edge"}, "/usr/bin/microsoft-edge"},
  };
  for (const Case& c : cases) {
    const BrowserChoice choice = find_browser("", lookup(c.installed));
    EXPECT_EQ(choice.executable, c.expected);
    EXPECT_EQ(choice.error, "");
  }
}

TEST(find_browser, TheSettingWinsOverThePath) {
  // Both browsers count as installed, so only the precedence of the setting can decide this.
  const BrowserChoice choice =
      find_browser("/opt/edge/msedge", lookup({"/usr/bin/chromium", "/opt/edge/msedge"}));
  EXPECT_EQ(choice.executable, "/opt/edge/msedge");
}

TEST(find_browser, ErrorsNameWhatWasLookedFor) {
  const BrowserChoice none = find_browser("", lookup({}));
  EXPECT_TRUE(none.executable.empty());
  // Each candidate has to appear in the message, so a name added to kBrowserCandidates must reach
  // the error text as well.
  for (std::string_view name : kBrowserCandidates) {
    EXPECT_NE(none.error.find(name), std::string::npos) << name;
  }
  EXPECT_NE(none.error.find("MIRRANT_BROWSER"), std::string::npos);

  // Chromium is installed here, yet a setting that points nowhere gives an error instead of
  // falling back to it.
  const BrowserChoice missing = find_browser("/nowhere/chrome", lookup({"/usr/bin/chromium"}));
  EXPECT_TRUE(missing.executable.empty());
  EXPECT_NE(missing.error.find("/nowhere/chrome"), std::string::npos);
}

TEST(find_on_path, SearchesEachEntryAndAcceptsDirectPaths) {
  const auto dir = std::filesystem::temp_directory_path() / "mirrant-find-on-path";
  std::filesystem::create_directories(dir / "b");
  std::ofstream(dir / "b" / "fakebrowser") << "#!/bin/sh\n";
  // The list holds a directory that was not created, an empty entry and the directory with the
  // file, so the search must get past the first two to succeed.
  const std::string path = (dir / "a").string() + "::" + (dir / "b").string();
  EXPECT_EQ(find_on_path("fakebrowser", path), dir / "b" / "fakebrowser");
  EXPECT_EQ(find_on_path("otherbrowser", path), std::nullopt);
  // An absolute path is answered directly, which is why an empty search list is enough here.
  EXPECT_EQ(find_on_path((dir / "b" / "fakebrowser").string(), ""), dir / "b" / "fakebrowser");
  EXPECT_EQ(find_on_path("b/fakebrowser", ""), std::nullopt);  // relative paths are not searched
  std::filesystem::remove_all(dir);
}

TEST(split_browser_flags, SplitsBeforeEachFlagKeepingSpacesInValues) {
  using Flags = std::vector<std::string>;
  // A new flag starts where whitespace is followed by two dashes, so the space in "Entire screen"
  // stays in its value. Quotes hide such a break and are dropped from the result: --x="a --b" --c
  // gives "--x=a --b" and "--c".
  const std::pair<std::string_view, Flags> cases[] = {
      {"", {}},
      {"   ", {}},
      {"--a", {"--a"}},
      {"  --a   --b=1 ", {"--a", "--b=1"}},
      {"--auto-select-desktop-capture-source=Entire screen",
       {"--auto-select-desktop-capture-source=Entire screen"}},
      {"--auto-select-desktop-capture-source=Entire screen --use-fake-ui-for-media-stream",
       {"--auto-select-desktop-capture-source=Entire screen", "--use-fake-ui-for-media-stream"}},
      {"--x=\"a --b\" --c", {"--x=a --b", "--c"}},
      {"--lang=en\t--d", {"--lang=en", "--d"}},
      {"--title=a-b --e", {"--title=a-b", "--e"}},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(split_browser_flags(input), expected) << input;
}

TEST(browser_arguments, HoldsThePipeProfileSizeAndQuietFlags) {
  BrowserLaunchOptions options;
  options.profile_dir = "/data/app.mirrant.Mirrant/webview";
  options.width = 1180;
  options.height = 760;
  options.extra_flags = {"--auto-select-desktop-capture-source=Entire screen"};
  // Only running_as_root changes between the two rounds, so the shared flags must be there in both
  // and the root flags in just one.
  for (bool root : {false, true}) {
    options.running_as_root = root;
    const std::vector<std::string> args = browser_arguments(options);
    const auto has = [&](std::string_view flag) {
      return std::find(args.begin(), args.end(), flag) != args.end();
    };
    for (std::string_view flag :
         {"--remote-debugging-pipe", "--user-data-dir=/data/app.mirrant.Mirrant/webview",
          "--window-size=1180,760", "--no-first-run", "--disable-background-networking",
          "--disable-component-update", "--disable-sync", "--class=Mirrant",
          "--auto-select-desktop-capture-source=Entire screen"}) {
      EXPECT_TRUE(has(flag)) << flag;
    }
    // Chromium refuses to run as root with its sandbox on, so the flag is needed there and must
    // stay out of an ordinary user's launch.
    EXPECT_EQ(has("--no-sandbox"), root);
    EXPECT_EQ(has("--test-type"), root);
    EXPECT_FALSE(has("--disable-dev-shm-usage"));
    // The page to open stays last even when extra flags are given.
    EXPECT_EQ(args.back(), "--app=data:text/html,");
    EXPECT_TRUE(has("--disable-features=LocalNetworkAccessChecks"));
    // A debugging port would listen on TCP, where other local programs could connect, whereas the
    // pipe is reached through inherited handles.
    EXPECT_TRUE(std::none_of(args.begin(), args.end(), [](const std::string& arg) {
      return arg.starts_with("--remote-debugging-port");
    }));
  }
}

TEST(browser_arguments, AvoidsASmallDevShmAsDebiansLauncherWould) {
  BrowserLaunchOptions options;
  // Chromium puts its shared memory in /dev/shm, which is often tiny in containers. The flag moves
  // it to temporary files; the test above checks that it is absent by default.
  options.small_shared_memory = true;
  const std::vector<std::string> args = browser_arguments(options);
  EXPECT_NE(std::find(args.begin(), args.end(), "--disable-dev-shm-usage"), args.end());
  EXPECT_EQ(args.back(), "--app=data:text/html,");
}

#ifndef _WIN32
// Windows browsers come as executables; there is no launcher script to see through.
class LauncherTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory carries the test's name, so tests of this fixture that run at the same time
    // don't share files.
    root_ =
        std::filesystem::temp_directory_path() /
        ("mirrant-launcher-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears what an aborted run may have left, since TearDown would not have run then.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "bin");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // Creates missing parent directories and replaces an existing file, which lets the cases below
  // rewrite bin/chromium in each round. Returns the full path under root_.
  std::filesystem::path write(const std::string& relative, std::string_view content) {
    const std::filesystem::path path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  std::filesystem::path root_;
};

// The script names a path under /usr/lib, while the tests expect the binary under root_. The
// result therefore has to follow from where the launcher lies, not from this text alone.
constexpr std::string_view kScript = "#!/bin/sh\nexec /usr/lib/chromium/chromium \"$@\"\n";
// The literal is split because a hex escape takes every hex digit that follows: written as one
// piece, the E of ELF would be read as part of \x7f.
constexpr std::string_view kElf =
    "\x7f"
    "ELF\x02\x01\x01";

TEST_F(LauncherTree, StartsTheBinaryBehindADistributionsLauncherScript) {
  const struct {
    const char* name;
    std::string_view launcher;  // bin/chromium
    std::string_view behind;    // lib/chromium/chromium, empty: absent
    bool resolves;
  } cases[] = {
      {"script with its binary", kScript, kElf, true},
      {"the binary itself", kElf, kElf, false},
      {"script without a binary behind it", kScript, "", false},
      {"script with another script behind it", kScript, kScript, false},
  };
  for (const auto& c : cases) {
    // Removes the binary of the previous case. Without this, the row with nothing behind the
    // script would still find the one written for an earlier row.
    std::filesystem::remove_all(root_ / "lib");
    const auto launcher = write("bin/chromium", c.launcher);
    if (!c.behind.empty()) write("lib/chromium/chromium", c.behind);
    // A resolved binary comes back in canonical form, so the expectation is made canonical too in
    // case the temporary directory is itself reached through a link. An unresolved launcher comes
    // back exactly as it was passed.
    const auto expected =
        c.resolves ? std::filesystem::weakly_canonical(root_ / "lib/chromium/chromium") : launcher;
    EXPECT_EQ(browser_behind_launcher(launcher), expected) << c.name;
  }
}

TEST_F(LauncherTree, FollowsALinkToTheLauncherAndLeavesAMissingFileAlone) {
  write("bin/chromium", kScript);
  write("lib/chromium/chromium", kElf);
  // There is no lib/chromium-browser, so the link has to be followed to bin/chromium before the
  // binary can be found.
  std::filesystem::create_symlink(root_ / "bin/chromium", root_ / "bin/chromium-browser");
  EXPECT_EQ(browser_behind_launcher(root_ / "bin/chromium-browser"),
            std::filesystem::weakly_canonical(root_ / "lib/chromium/chromium"));
  // A path that doesn't exist is returned unchanged; this function reports no error for it.
  EXPECT_EQ(browser_behind_launcher(root_ / "bin/none"), root_ / "bin/none");
}
#endif

TEST(browser_arguments, MergesAUsersDisabledFeaturesWithOurs) {
  BrowserLaunchOptions options;
  // Chromium keeps only the last value of a repeated switch, so passing two lists would drop one
  // of them. The user's names are joined after ours, and unrelated flags pass through.
  options.extra_flags = {"--disable-features=Translate,MediaRouter", "--mute-audio"};
  const std::vector<std::string> args = browser_arguments(options);
  const auto count = std::count_if(args.begin(), args.end(), [](const std::string& arg) {
    return arg.starts_with("--disable-features=");
  });
  EXPECT_EQ(count, 1);
  EXPECT_NE(std::find(args.begin(), args.end(),
                      "--disable-features=LocalNetworkAccessChecks,Translate,MediaRouter"),
            args.end());
  EXPECT_NE(std::find(args.begin(), args.end(), "--mute-audio"), args.end());
}

TEST(browser_arguments, MergesAUsersFieldTrialsWithOursIntoOneFlag) {
  // A list is a run of trial/group/ pairs, so this one holds a single trial whose group is
  // min_ms:0,max_ms:0. Merged lists are compared as text, which makes the order of the pairs
  // matter.
  const std::string ours = "WebRTC-ForceSendPlayoutDelay/min_ms:0,max_ms:0/";
  struct Case {
    std::vector<std::string> extra;
    std::string expected;  // the one --force-fieldtrials list passed
  };
  // When the user sets our trial, the new group takes its place at the front: Foo/Bar/ followed by
  // our trial with max_ms:40 yields our trial first and then Foo/Bar/. Between user lists the
  // later group wins, so A/1/ and then A/2/B/3/ give A/2/B/3/.
  const Case cases[] = {
      {{}, ours},
      {{"--force-fieldtrials="}, ours},
      // The user's own trials are kept, after ours; the last slash is optional.
      {{"--force-fieldtrials=Foo/Bar/"}, ours + "Foo/Bar/"},
      {{"--force-fieldtrials=Foo/Bar/Baz/On"}, ours + "Foo/Bar/Baz/On/"},
      // The user's group of one of our trials wins, also when marked active.
      {{"--force-fieldtrials=Foo/Bar/WebRTC-ForceSendPlayoutDelay/min_ms:0,max_ms:40/"},
       "WebRTC-ForceSendPlayoutDelay/min_ms:0,max_ms:40/Foo/Bar/"},
      {{"--force-fieldtrials=*WebRTC-ForceSendPlayoutDelay/Disabled/"},
       "*WebRTC-ForceSendPlayoutDelay/Disabled/"},
      // Several lists: all merged, a later group of the same trial winning.
      {{"--force-fieldtrials=A/1/", "--force-fieldtrials=A/2/B/3/"}, ours + "A/2/B/3/"},
      // Lists Chromium refuses are left out whole, a well-formed one beside them kept.
      {{"--force-fieldtrials=Foo"}, ours},
      {{"--force-fieldtrials=Foo/"}, ours},
      {{"--force-fieldtrials=/Bar/"}, ours},
      {{"--force-fieldtrials=Foo//"}, ours},
      {{"--force-fieldtrials=A/1//B/2/"}, ours},
      {{"--force-fieldtrials=A/1/B", "--force-fieldtrials=C/3/"}, ours + "C/3/"},
  };
  for (const Case& c : cases) {
    BrowserLaunchOptions options;
    options.extra_flags = c.extra;
    // An unrelated flag follows the lists to show that merging, or refusing a list, doesn't
    // swallow its neighbours.
    options.extra_flags.push_back("--mute-audio");
    const std::vector<std::string> args = browser_arguments(options);
    std::vector<std::string> lists;
    for (const std::string& arg : args) {
      if (arg.starts_with("--force-fieldtrials="))
        lists.push_back(arg.substr(std::strlen("--force-fieldtrials=")));
    }
    const std::string label = c.extra.empty() ? "(none)" : c.extra.back();
    // Comparing the whole vector checks the merged text and also that exactly one such flag was
    // passed.
    EXPECT_EQ(lists, std::vector<std::string>{c.expected}) << label;
    EXPECT_NE(std::find(args.begin(), args.end(), "--mute-audio"), args.end()) << label;
    EXPECT_EQ(args.back(), "--app=data:text/html,") << label;
  }
}

TEST(data_directory, OverrideThenXdgThenHome) {
  const std::string id = "app.mirrant.Mirrant";
  // The override is used as it stands, while the other two locations get the application id
  // appended. All directories are filled in here, so the first row also proves the precedence.
  EXPECT_EQ(data_directory(id, {"/tmp/t1", "/xdg", "", "/home/u"}), "/tmp/t1");
  EXPECT_EQ(data_directory(id, {"", "/xdg", "", "/home/u"}), "/xdg/app.mirrant.Mirrant");
  EXPECT_EQ(data_directory(id, {"", "", "", "/home/u"}), "/home/u/.local/share/app.mirrant.Mirrant");
}

TEST(download_directory, XdgSettingThenHomeDownloads) {
  // Only the fallback gets a Downloads directory added; the setting is taken as a complete path.
  EXPECT_EQ(download_directory("/srv/dl", "/home/u"), "/srv/dl");
  EXPECT_EQ(download_directory("", "/home/u"), "/home/u/Downloads");
}

TEST(browser_arguments, RunsOnWaylandWithPortalCaptureInOneFeatureList) {
  struct Case {
    bool wayland;
    std::vector<std::string> extra;
    std::vector<std::string> enabled;  // every --enable-features list passed
  };
  // Without Wayland the user's flag stays untouched. With it, our feature comes first and the
  // lists are joined: "Foo,Bar" and an empty list give WebRTCPipeWireCapturer,Foo,Bar, with no
  // stray comma from the empty one.
  const Case cases[] = {
      {false, {}, {}},
      {false, {"--enable-features=Foo"}, {"--enable-features=Foo"}},
      {true, {}, {"--enable-features=WebRTCPipeWireCapturer"}},
      {true,
       {"--enable-features=Foo,Bar", "--enable-features="},
       {"--enable-features=WebRTCPipeWireCapturer,Foo,Bar"}},
  };
  for (const Case& c : cases) {
    BrowserLaunchOptions options;
    options.wayland_session = c.wayland;
    options.extra_flags = c.extra;
    const std::vector<std::string> args = browser_arguments(options);
    std::vector<std::string> enabled;
    std::copy_if(args.begin(), args.end(), std::back_inserter(enabled),
                 [](const std::string& arg) { return arg.starts_with("--enable-features="); });
    // Two separate flags would fail this comparison even if their features were right, since one
    // would override the other.
    EXPECT_EQ(enabled, c.enabled);
    EXPECT_EQ(std::find(args.begin(), args.end(), "--ozone-platform=wayland") != args.end(), c.wayland);
    EXPECT_EQ(args.back(), "--app=data:text/html,");
  }
}

}  // namespace
}  // namespace mirrant
