/*
 * Implements DebugPipe on POSIX descriptors: write loops until all bytes are out, while read waits
 * with poll and then takes one chunk of at most 64 KB.
 */
#include "debug_pipe.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace mirrant {
namespace {

class PosixDebugPipe final : public DebugPipe {
 public:
  PosixDebugPipe(int read_fd, int write_fd) : read_fd_(read_fd), write_fd_(write_fd) {
    // A browser that dies mid-write must surface as a failed write, not
    // kill us with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
  }

  ~PosixDebugPipe() override {
    close(read_fd_);
    // Both directions may share one socket, which must be closed only once.
    if (write_fd_ != read_fd_) close(write_fd_);
  }

  bool write(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t written = ::write(write_fd_, bytes.data(), bytes.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      // A write may accept only part of the bytes, so the loop goes on with the rest.
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
  }

  PipeRead read(std::string& out, std::chrono::milliseconds timeout) override {
    pollfd fd{read_fd_, POLLIN, 0};
    const int ready = poll(&fd, 1, static_cast<int>(timeout.count()));
    // A signal is reported to the caller instead of being retried, so a stop request can be
    // noticed without waiting out the timeout.
    if (ready < 0) return errno == EINTR ? PipeRead::kInterrupted : PipeRead::kClosed;
    if (ready == 0) return PipeRead::kTimeout;
    char buffer[64 * 1024];
    const ssize_t got = ::read(read_fd_, buffer, sizeof buffer);
    if (got < 0) return errno == EINTR ? PipeRead::kInterrupted : PipeRead::kClosed;
    // poll also wakes up when the other end hangs up; the read then returns zero bytes.
    if (got == 0) return PipeRead::kClosed;
    out.append(buffer, static_cast<std::size_t>(got));
    return PipeRead::kData;
  }

 private:
  int read_fd_;
  int write_fd_;
};

}  // namespace

std::unique_ptr<DebugPipe> DebugPipe::from_descriptors(int read_fd, int write_fd) {
  return std::make_unique<PosixDebugPipe>(read_fd, write_fd);
}

}  // namespace mirrant
