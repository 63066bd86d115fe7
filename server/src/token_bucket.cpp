#include "token_bucket.hpp"

#include <algorithm>

namespace mirrant {

TokenBucket::TokenBucket(double rate_per_second, double burst)
    : rate_(rate_per_second), burst_(std::max(burst, 1.0)), tokens_(std::max(burst, 1.0)) {
}

bool TokenBucket::take(Clock::time_point now) {
  if (rate_ <= 0) return true;
  if (!started_) {
    started_ = true;
    last_ = now;
  } else if (now > last_) {
    double dt = std::chrono::duration<double>(now - last_).count();
    tokens_ = std::min(burst_, tokens_ + dt * rate_);
    last_ = now;
  }
  if (tokens_ >= 1.0) {
    tokens_ -= 1.0;
    return true;
  }
  return false;
}

}  // namespace mirrant
