#include "stop_signal.h"

#include <csignal>
#include <initializer_list>

#ifndef _WIN32
#include <signal.h>
#endif

namespace mirrant {
namespace {

volatile std::sig_atomic_t g_stop_requested = 0;

void on_stop_signal(int) {
  g_stop_requested = 1;
}

}  // namespace

void install_stop_signal_handlers() {
#ifdef _WIN32
  std::signal(SIGINT, on_stop_signal);
  std::signal(SIGTERM, on_stop_signal);
#else
  // No SA_RESTART: the wait for browser messages must wake up on a signal.
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal_number, &action, nullptr);
#endif
}

bool stop_requested() {
  return g_stop_requested != 0;
}

}  // namespace mirrant
