/*
 * Implements DebugPipe on a pair of Windows pipe handles, which it owns and closes. Reading polls
 * for available bytes until the deadline and then takes one chunk, while writing blocks until
 * everything is handed over.
 */
#include "debug_pipe.h"

#include <windows.h>

#include <thread>

namespace mirrant {
namespace {

// Anonymous pipes have no overlapped I/O, so waiting is a short poll of
// PeekNamedPipe.
constexpr std::chrono::milliseconds kPollStep{1};

class WindowsDebugPipe final : public DebugPipe {
 public:
  WindowsDebugPipe(HANDLE read_handle, HANDLE write_handle) : read_(read_handle), write_(write_handle) {}

  ~WindowsDebugPipe() override {
    CloseHandle(read_);
    CloseHandle(write_);
  }

  bool write(std::string_view bytes) override {
    while (!bytes.empty()) {
      DWORD written = 0;
      if (!WriteFile(write_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
        return false;
      }
      bytes.remove_prefix(written);
    }
    return true;
  }

  PipeRead read(std::string& out, std::chrono::milliseconds timeout) override {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      DWORD available = 0;
      // Peeking fails once the browser's end is closed and nothing is left to read, which is how
      // its exit shows up here.
      if (!PeekNamedPipe(read_, nullptr, 0, nullptr, &available, nullptr)) {
        return PipeRead::kClosed;
      }
      if (available > 0) break;
      // The deadline is tested after the peek, so even a zero timeout picks up data that is
      // already there.
      if (std::chrono::steady_clock::now() >= deadline) return PipeRead::kTimeout;
      std::this_thread::sleep_for(kPollStep);
    }
    char buffer[64 * 1024];
    DWORD got = 0;
    // Data is known to be available, so ReadFile returns with what there is, up to 64 KB, without
    // waiting to fill the buffer.
    if (!ReadFile(read_, buffer, sizeof buffer, &got, nullptr) || got == 0) {
      return PipeRead::kClosed;
    }
    out.append(buffer, got);
    return PipeRead::kData;
  }

 private:
  HANDLE read_;
  HANDLE write_;
};

}  // namespace

std::unique_ptr<DebugPipe> DebugPipe::from_handles(void* read_handle, void* write_handle) {
  return std::make_unique<WindowsDebugPipe>(static_cast<HANDLE>(read_handle),
                                            static_cast<HANDLE>(write_handle));
}

}  // namespace mirrant
