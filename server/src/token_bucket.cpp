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

KeyedRateLimiter::KeyedRateLimiter(double rate_per_second, double burst, std::size_t max_keys)
    : rate_(rate_per_second), burst_(std::max(burst, 1.0)), max_keys_(std::max<std::size_t>(max_keys, 1)) {
}

void KeyedRateLimiter::forget_idle(Clock::time_point now) {
  // A bucket untouched for burst/rate seconds is full again: the same as a new one.
  const auto refill =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(burst_ / rate_));
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (now - it->second.last >= refill)
      it = entries_.erase(it);
    else
      ++it;
  }
}

bool KeyedRateLimiter::take(const std::string& key, Clock::time_point now) {
  if (rate_ <= 0) return true;
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    if (entries_.size() >= max_keys_) forget_idle(now);
    if (entries_.size() >= max_keys_) return false;
    it = entries_.emplace(key, Entry{TokenBucket(rate_, burst_), now}).first;
  }
  it->second.last = now;
  return it->second.bucket.take(now);
}

}  // namespace mirrant
