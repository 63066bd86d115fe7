#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace mirrant {

enum class PipeRead { kData, kTimeout, kInterrupted, kClosed };

// The two one-way channels of the browser's private DevTools pipe. Only our
// process holds the other ends, so nothing else on the machine can reach
// the page's bridge.
class DebugPipe {
 public:
  virtual ~DebugPipe() = default;

  // Writes all of `bytes`; false once the browser has gone.
  virtual bool write(std::string_view bytes) = 0;

  // Appends what is available to `out`, waiting at most `timeout`.
  virtual PipeRead read(std::string& out, std::chrono::milliseconds timeout) = 0;

#ifdef _WIN32
  // Takes ownership of both pipe handles (HANDLE values).
  static std::unique_ptr<DebugPipe> from_handles(void* read_handle, void* write_handle);
#else
  // Takes ownership of both descriptors (they may be the same socket).
  static std::unique_ptr<DebugPipe> from_descriptors(int read_fd, int write_fd);
#endif
};

}  // namespace mirrant
