#pragma once

// The stand-in browser (pipe_echo_helper_win.cpp), built next to the tests,
// and a reader for the NUL-terminated messages it sends.
#include "debug_pipe.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace mirrant {

// Bounds every wait, so a broken pipe fails the test instead of hanging it.
inline constexpr std::chrono::seconds kPatience{20};

inline std::filesystem::path helper_path() {
  wchar_t own[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, own, MAX_PATH);
  return std::filesystem::path(std::wstring(own, length)).parent_path() / "mirrant_pipe_echo_helper.exe";
}

// Reads NUL-terminated messages from the browser's side of the pipe.
class MessageReader {
 public:
  explicit MessageReader(DebugPipe& pipe) : pipe_(pipe) {}

  // The next message, or nothing once the pipe closed or time ran out.
  std::optional<std::string> next() {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
      const std::size_t end = buffer_.find('\0');
      if (end != std::string::npos) {
        std::string message = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return message;
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      last_ = pipe_.read(buffer_, std::chrono::milliseconds(500));
      if (last_ == PipeRead::kClosed) return std::nullopt;
    }
  }

  // Everything the helper reported about its command line.
  std::vector<std::string> arguments() {
    auto header = next();
    if (!header || header->rfind("argc=", 0) != 0) return {};
    std::vector<std::string> args;
    for (int count = std::stoi(header->substr(5)); count > 0; --count) {
      auto arg = next();
      if (!arg) break;
      args.push_back(*arg);
    }
    return args;
  }

  PipeRead last() const { return last_; }

 private:
  DebugPipe& pipe_;
  std::string buffer_;
  PipeRead last_ = PipeRead::kData;
};

}  // namespace mirrant
