#pragma once

#include <functional>
#include <string>

namespace mirrant {

// The start-up configuration is built on a thread of its own with an 8 MiB
// stack: the main thread's stack is much smaller on Windows (1 MiB).
inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

enum class ContextThreadStatus { kDone, kCannotStart, kFailed };

struct ContextThreadResult {
  ContextThreadStatus status = ContextThreadStatus::kDone;
  std::string error;  // system error or what the work threw
};

// Runs `work` on the context thread and joins it before returning.
ContextThreadResult run_on_context_thread(const std::function<void()>& work);

}  // namespace mirrant
