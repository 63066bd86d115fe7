#include "log.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

namespace mirrant::log {
namespace {
std::atomic<bool> g_enabled{true};

// Lines go to a buffer and one thread writes them out. A worker that logs
// never waits for whoever reads stderr: a pipe that falls behind, or a client
// whose every refused message is a line, costs the workers a copy, not a
// blocked write. Past kMaxPending the newest lines are counted and dropped,
// and the count is written once the writer catches up.
class Writer {
 public:
  static Writer& instance() {
    // Never destroyed: lines logged from other static destructors still land.
    static Writer* writer = [] {
      auto* w = new Writer();
      std::atexit([] { Writer::instance().flush(); });
      return w;
    }();
    return *writer;
  }

  void add(std::string_view line) {
    std::unique_lock lock(mu_);
    if (pending_.size() + line.size() > kMaxPending) {
      ++dropped_;
      return;
    }
    const bool wake = pending_.empty();
    pending_.append(line);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    lock.unlock();
    if (wake) ready_.notify_one();
  }

  // Writes what is buffered now, on the caller's thread.
  void flush() {
    std::lock_guard write_lock(write_mu_);
    std::string batch;
    {
      std::lock_guard lock(mu_);
      batch.swap(pending_);
    }
    write(batch);
  }

 private:
  static constexpr std::size_t kMaxPending = 16 * 1024 * 1024;

  void run() {
    std::string batch;
    for (;;) {
      {
        std::unique_lock lock(mu_);
        ready_.wait(lock, [this] { return !pending_.empty(); });
      }
      // Taken under write_mu_, so a flush() cannot write later lines first.
      std::lock_guard write_lock(write_mu_);
      std::size_t dropped = 0;
      {
        std::lock_guard lock(mu_);
        batch.swap(pending_);
        dropped = dropped_;
        dropped_ = 0;
      }
      write(batch);
      if (dropped > 0) {
        std::string note = "log: " + std::to_string(dropped) + " lines dropped (stderr fell behind)\n";
        write(note);
      }
      batch.clear();
      if (batch.capacity() > kMaxPending / 4) std::string().swap(batch);
    }
  }

  static void write(const std::string& bytes) {
    if (bytes.empty()) return;
    std::fwrite(bytes.data(), 1, bytes.size(), stderr);
    std::fflush(stderr);
  }

  std::mutex mu_;
  std::condition_variable ready_;
  std::string pending_;
  std::size_t dropped_ = 0;
  std::mutex write_mu_;  // one writer at a time: the thread, or flush()
  std::thread thread_;
};

}  // namespace

void set_enabled(bool on) {
  g_enabled.store(on, std::memory_order_relaxed);
}
bool enabled() {
  return g_enabled.load(std::memory_order_relaxed);
}

void line(std::string_view text) {
  if (!enabled()) return;
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t t = system_clock::to_time_t(now);
  auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  std::string out;
  out.reserve(32 + text.size());
  out += stamp;
  out += text;
  out += '\n';
  Writer::instance().add(out);
}

void flush() {
  Writer::instance().flush();
}

std::string sanitize(std::string_view s, std::size_t max) {
  std::string out;
  for (char c : s) {
    if (out.size() >= max) {
      out += "...";
      break;
    }
    unsigned char u = static_cast<unsigned char>(c);
    out += (u >= 0x20 && u < 0x7f && c != '"' && c != '\\') ? c : '?';
  }
  return out;
}

}  // namespace mirrant::log
