#include "input/testing/private_x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace mirrant::testing {
namespace {

constexpr auto kStartTimeout = std::chrono::seconds(10);
constexpr auto kTermInterval = std::chrono::milliseconds(500);
constexpr int kTermsBeforeKill = 10;

// Xvfb's SIGTERM handler only flags the exit, and a signal landing just
// before it goes back to sleep leaves it asleep until its next timeout,
// minutes away (seen as a test hanging in this waitpid). Each SIGTERM again
// wakes it to notice the flag; one that never exits is killed.
void stop(pid_t pid) {
  int status = 0;
  for (int term = 0; term < kTermsBeforeKill; ++term) {
    kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kTermInterval;
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid, &status, WNOHANG) != 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
}

// Xvfb writes its display number followed by a newline once it accepts
// connections.
std::optional<std::string> read_display_number(int fd) {
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (text.find('\n') == std::string::npos) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
      return std::nullopt;
    }
    char buffer[32];
    ssize_t count = read(fd, buffer, sizeof buffer);
    if (count <= 0) return std::nullopt;
    text.append(buffer, static_cast<std::size_t>(count));
  }
  text.resize(text.find('\n'));
  if (text.empty()) return std::nullopt;
  return ":" + text;
}

}  // namespace

std::optional<PrivateXServer> PrivateXServer::start(int width, int height) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);

  std::string fd_text = std::to_string(fds[1]);
  std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  std::vector<std::string> args = {"Xvfb", "-displayfd", fd_text, "-screen", "0",
                                   screen, "-nolisten",  "tcp",   "-noreset"};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return std::nullopt;
  }
  auto display = read_display_number(fds[0]);
  close(fds[0]);
  if (!display) {
    stop(pid);
    return std::nullopt;
  }
  return PrivateXServer(pid, *display);
}

PrivateXServer::PrivateXServer(PrivateXServer&& other) noexcept
    : pid_(other.pid_), display_name_(std::move(other.display_name_)) {
  other.pid_ = 0;
}

PrivateXServer& PrivateXServer::operator=(PrivateXServer&& other) noexcept {
  if (this != &other) {
    if (pid_ > 0) stop(pid_);
    pid_ = other.pid_;
    display_name_ = std::move(other.display_name_);
    other.pid_ = 0;
  }
  return *this;
}

PrivateXServer::~PrivateXServer() {
  if (pid_ > 0) stop(pid_);
}

}  // namespace mirrant::testing
