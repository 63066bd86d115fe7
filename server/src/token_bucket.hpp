// A token bucket: `rate` tokens a second up to `burst`; one token per event.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace mirrant {

using Clock = std::chrono::steady_clock;

// rate <= 0 means unlimited.
class TokenBucket {
 public:
  TokenBucket() = default;
  TokenBucket(double rate_per_second, double burst);
  // Takes one token; false when none is left.
  bool take(Clock::time_point now);

 private:
  double rate_ = 0;
  double burst_ = 0;
  double tokens_ = 0;
  Clock::time_point last_{};
  bool started_ = false;
};

// One token bucket per key (a client address). Thread-safe. At most
// `max_keys` keys are kept: idle ones (bucket full again) are forgotten, and
// while every slot is taken by a busy key a new key is refused.
class KeyedRateLimiter {
 public:
  // rate <= 0 means unlimited.
  KeyedRateLimiter(double rate_per_second, double burst, std::size_t max_keys = 65536);
  bool take(const std::string& key, Clock::time_point now);

 private:
  struct Entry {
    TokenBucket bucket;
    Clock::time_point last;
  };
  void forget_idle(Clock::time_point now);

  double rate_;
  double burst_;
  std::size_t max_keys_;
  std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace mirrant
