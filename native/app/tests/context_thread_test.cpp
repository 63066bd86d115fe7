/*
 * Checks that work really runs on a separate thread with the promised stack, and that a thrown
 * exception comes back as a failed result with its text.
 */
#include "context_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>
#include <thread>

namespace mirrant {
namespace {

TEST(ContextThread, RunsTheWorkOnAnotherThreadWithAnEightMebibyteStack) {
  std::size_t stack_size = 0;
  std::thread::id worker;
  const ContextThreadResult result = run_on_context_thread([&] {
    worker = std::this_thread::get_id();
    pthread_attr_t attributes;
    // A failed assertion leaves just this lambda; stack_size then stays 0 and the size check after
    // the join fails.
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
    pthread_attr_getstacksize(&attributes, &stack_size);
    pthread_attr_destroy(&attributes);
    // Uses most of the stack, as the generated configuration would.
    volatile char big[6 * 1024 * 1024];
    // Touching both ends of the 6 MiB array would crash on a smaller stack; volatile keeps the
    // writes from being dropped.
    big[0] = 1;
    big[sizeof big - 1] = 1;
  });
  EXPECT_EQ(result.status, ContextThreadStatus::kDone);
  EXPECT_NE(worker, std::this_thread::get_id());
  EXPECT_GE(stack_size, kContextThreadStack);
}

TEST(ContextThread, ReportsWorkThatThrowsAsFailed) {
  const ContextThreadResult result =
      run_on_context_thread([] { throw std::runtime_error("table too large"); });
  EXPECT_EQ(result.status, ContextThreadStatus::kFailed);
  EXPECT_EQ(result.error, "table too large");
}

}  // namespace
}  // namespace mirrant
