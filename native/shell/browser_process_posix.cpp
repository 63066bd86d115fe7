#include "browser_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <cstring>
#include <thread>

namespace mirrant {
namespace {

// The browser reads commands on fd 3 and writes replies on fd 4.
constexpr int kChildReadFd = 3;
constexpr int kChildWriteFd = 4;
constexpr std::chrono::milliseconds kExitPollStep{20};

class PosixBrowserProcess final : public BrowserProcess {
 public:
  explicit PosixBrowserProcess(pid_t pid) : pid_(pid) {}
  ~PosixBrowserProcess() override {
    if (pid_ <= 0) return;
    terminate();
    wait();
  }

  void terminate() override {
    if (pid_ > 0) kill(pid_, SIGTERM);
  }

  void wait() override {
    while (pid_ > 0) {
      if (waitpid(pid_, nullptr, 0) >= 0 || errno != EINTR) pid_ = -1;
    }
  }

  bool wait_for(std::chrono::milliseconds timeout) override {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0) {
      const pid_t done = waitpid(pid_, nullptr, WNOHANG);
      if (done == pid_ || (done < 0 && errno != EINTR)) {
        pid_ = -1;
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(kExitPollStep);
    }
    return true;
  }

  long id() const override { return pid_; }

 private:
  pid_t pid_;
};

// Moves a descriptor above the range the child needs, so dup2 onto 3/4 in
// the child never hits a source descriptor that is itself 3 or 4.
int move_high(int fd) {
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
  close(fd);
  return moved;
}

std::string system_error(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

std::string pipe_flag_placeholder() {
  return "--remote-debugging-pipe";
}

LaunchedBrowser launch_browser(const std::filesystem::path& executable, const std::vector<std::string>& args,
                               const std::filesystem::path& log) {
  int log_fd = -1;
  if (!log.empty()) {
    log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log_fd < 0) return {nullptr, nullptr, system_error(("cannot write " + log.string()).c_str())};
    log_fd = move_high(log_fd);
  }
  int to_browser[2];
  int from_browser[2];
  if (pipe2(to_browser, O_CLOEXEC) != 0) {
    if (log_fd >= 0) close(log_fd);
    return {nullptr, nullptr, system_error("pipe")};
  }
  if (pipe2(from_browser, O_CLOEXEC) != 0) {
    close(to_browser[0]);
    close(to_browser[1]);
    if (log_fd >= 0) close(log_fd);
    return {nullptr, nullptr, system_error("pipe")};
  }
  for (int* fd : {&to_browser[0], &to_browser[1], &from_browser[0], &from_browser[1]}) {
    *fd = move_high(*fd);
  }

  // Everything the child touches is prepared before fork.
  const std::string exe = executable.string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = getpid();

  const pid_t pid = fork();
  if (pid < 0) {
    for (int fd : {to_browser[0], to_browser[1], from_browser[0], from_browser[1], log_fd}) {
      if (fd >= 0) close(fd);
    }
    return {nullptr, nullptr, system_error("fork")};
  }
  if (pid == 0) {
    // The browser must not outlive us, even if we are killed outright.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    dup2(to_browser[0], kChildReadFd);
    dup2(from_browser[1], kChildWriteFd);
    // Our stdout carries test output lines; the browser's chatter goes to
    // its log, or with --verbose to our stderr.
    if (log_fd >= 0) {
      dup2(log_fd, STDOUT_FILENO);
      dup2(log_fd, STDERR_FILENO);
    } else {
      dup2(STDERR_FILENO, STDOUT_FILENO);
    }
    signal(SIGPIPE, SIG_DFL);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  close(to_browser[0]);
  close(from_browser[1]);
  if (log_fd >= 0) close(log_fd);
  LaunchedBrowser launched;
  launched.process = std::make_unique<PosixBrowserProcess>(pid);
  launched.pipe = DebugPipe::from_descriptors(from_browser[0], to_browser[1]);
  return launched;
}

}  // namespace mirrant
