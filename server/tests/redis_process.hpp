// Test helper: Debian's redis-server as a child process on a free loopback
// port, without persistence, stopped (or killed) by its pid only.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <thread>
#include <stdexcept>
#include <string>
#include <vector>

#include "redis_client.hpp"

namespace testutil {

// A loopback TCP port that was free a moment ago.
inline std::uint16_t free_loopback_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (fd >= 0) close(fd);
    throw std::runtime_error("no free port");
  }
  close(fd);
  return ntohs(a.sin_port);
}

class RedisProcess {
 public:
  // Starts on `port`, or on a free port when 0, with `extra` arguments.
  explicit RedisProcess(std::uint16_t port = 0, std::vector<std::string> extra = {})
      : extra_(std::move(extra)) {
    start(port);
  }
  ~RedisProcess() { kill_now(); }
  RedisProcess(const RedisProcess&) = delete;
  RedisProcess& operator=(const RedisProcess&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url() const { return "redis://127.0.0.1:" + std::to_string(port_); }
  bool ready() const { return ready_; }
  const std::string& output() const { return out_; }

  // Starts again on the same port (after stop or kill).
  void restart() { start(port_); }
  // SIGKILL: the engine disappears without closing anything cleanly.
  void kill_now() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    kill(pid_, SIGCONT);
    reap();
  }
  // SIGSTOP / SIGCONT: the engine keeps its sockets open but answers nothing.
  void pause() {
    if (pid_ > 0) kill(pid_, SIGSTOP);
  }
  void resume() {
    if (pid_ > 0) kill(pid_, SIGCONT);
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    reap();
  }

 private:
  void start(std::uint16_t port) {
    for (int attempt = 0; attempt < 5 && !ready_; ++attempt) {
      port_ = port ? port : free_loopback_port();
      spawn();
      if (!ready_) kill_now();
      if (port) break;  // a fixed port that fails is the caller's problem
    }
  }

  void spawn() {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      dup2(fds[1], 1);
      dup2(fds[1], 2);
      close(fds[0]);
      close(fds[1]);
      std::string p = std::to_string(port_);
      std::vector<std::string> args = {
          "redis-server", "--port",      p,    "--bind", "127.0.0.1", "--save",    "", "--appendonly",
          "no",           "--daemonize", "no", "--dir",  "/tmp",      "--logfile", ""};
      args.insert(args.end(), extra_.begin(), extra_.end());
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp("redis-server", argv.data());
      _exit(127);
    }
    close(fds[1]);
    out_fd_ = fds[0];
    ready_ = false;
    out_.clear();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (out_.find("Ready to accept connections") == std::string::npos) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      pollfd pf{out_fd_, POLLIN, 0};
      if (poll(&pf, 1, static_cast<int>(left.count())) <= 0) return;
      char buf[512];
      ssize_t n = read(out_fd_, buf, sizeof buf);
      if (n <= 0) return;
      out_.append(buf, static_cast<std::size_t>(n));
    }
    ready_ = true;
  }

  void reap() {
    int st;
    waitpid(pid_, &st, 0);
    pid_ = -1;
    ready_ = false;
    if (out_fd_ >= 0) close(out_fd_);
    out_fd_ = -1;
  }

  std::vector<std::string> extra_;
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::uint16_t port_ = 0;
  bool ready_ = false;
  std::string out_;
};

// A synchronous Redis client for checks from a test (a RedisClient on its own thread).
class RedisCli {
 public:
  explicit RedisCli(std::uint16_t port)
      : guard_(ioc_.get_executor()),
        client_(ioc_.get_executor(), mirrant::RedisAddress{"127.0.0.1", port, 0, "", ""}, quick()),
        thread_([this] { ioc_.run(); }) {
    client_.start();
    for (int i = 0; i < 500 && !client_.connected(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~RedisCli() {
    client_.stop();
    guard_.reset();
    ioc_.stop();
    thread_.join();
  }
  // The reply, or an empty (nil) one when there was none.
  mirrant::RedisReply run(std::vector<std::string> args) {
    auto p = std::make_shared<std::promise<mirrant::RedisReply>>();
    auto f = p->get_future();
    client_.command(std::move(args), [p](bool ok, const mirrant::RedisReply& r) {
      p->set_value(ok ? r : mirrant::RedisReply{});
    });
    if (f.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return {};
    return f.get();
  }

 private:
  static mirrant::RedisClient::Options quick() {
    mirrant::RedisClient::Options o;
    o.retry_min_ms = 20;
    o.retry_max_ms = 200;
    return o;
  }
  boost::asio::io_context ioc_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  mirrant::RedisClient client_;
  std::thread thread_;
};

}  // namespace testutil
