/*
 * Runs one piece of work to its end on a new thread with a set stack size and hands back how it
 * went. The job lives on the caller's stack, which holds because the caller joins the thread
 * before it returns.
 */
#include "context_thread.h"

#include <pthread.h>

#include <cstring>
#include <exception>

namespace mirrant {
namespace {

struct ThreadJob {
  const std::function<void()>* work;
  ContextThreadResult result;
};

void* run_job(void* raw) {
  auto* job = static_cast<ThreadJob*>(raw);
  // An exception that left the thread's start routine would end the process, so it becomes a
  // kFailed result here.
  try {
    (*job->work)();
  } catch (const std::exception& error) {
    job->result = {ContextThreadStatus::kFailed, error.what()};
  } catch (...) {
    job->result = {ContextThreadStatus::kFailed, "unknown error"};
  }
  return nullptr;
}

}  // namespace

ContextThreadResult run_on_context_thread(const std::function<void()>& work) {
  ThreadJob job{&work, {}};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextThreadStack);
  pthread_t thread;
  const int error = pthread_create(&thread, &attributes, run_job, &job);
  pthread_attr_destroy(&attributes);
  if (error != 0) return {ContextThreadStatus::kCannotStart, std::strerror(error)};
  pthread_join(thread, nullptr);
  return job.result;
}

}  // namespace mirrant
