// A token bucket: `rate` tokens a second up to `burst`; one token per event.
#pragma once

#include <chrono>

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

}  // namespace mirrant
