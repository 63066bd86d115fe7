// Rate limits: one bucket, and one bucket per client address.
#include "token_bucket.hpp"

#include <gtest/gtest.h>

using namespace mirrant;
using namespace std::chrono_literals;

namespace {

TEST(TokenBucket, BurstThenRate) {
  TokenBucket bucket(2, 3);
  auto t0 = Clock::now();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(bucket.take(t0));
  EXPECT_FALSE(bucket.take(t0));
  EXPECT_TRUE(bucket.take(t0 + 500ms));
  EXPECT_FALSE(bucket.take(t0 + 500ms));
  EXPECT_TRUE(TokenBucket().take(t0));  // no rate: unlimited
}

TEST(KeyedRateLimiter, OneBucketPerKeyAndBoundedKeys) {
  KeyedRateLimiter limiter(1, 2, /*max_keys=*/2);
  auto t0 = Clock::now();
  EXPECT_TRUE(limiter.take("a", t0));
  EXPECT_TRUE(limiter.take("a", t0));
  EXPECT_FALSE(limiter.take("a", t0));
  EXPECT_TRUE(limiter.take("b", t0));  // its own bucket
  // Both slots hold keys that are still limited: a new key is refused, not given a fresh bucket.
  EXPECT_FALSE(limiter.take("c", t0));
  // Once "a" and "b" are full again they are forgotten and "c" gets a slot.
  EXPECT_TRUE(limiter.take("c", t0 + 2s));
  EXPECT_TRUE(KeyedRateLimiter(0, 0, 1).take("any", t0));
}

}  // namespace
