// mirrant-signal: the Mirrant signaling server.
#include <sys/resource.h>

#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <unistd.h>

#include "log.hpp"
#include "server.hpp"
#include "settings.hpp"

namespace {

// Lifts the soft descriptor limit to the hard one, which a process may do without privileges. If
// either call fails, the limit stays as it was and startup goes on.
void raise_fd_limit() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
}

}  // namespace

int main(int argc, char** argv) {
  mirrant::Settings settings;
  std::string error;
  auto r = mirrant::parse_settings(
      argc, argv, [](const char* name) { return std::getenv(name); }, settings, error);
  if (r == mirrant::ParseResult::help) {
    std::cout << mirrant::usage_text();
    return 0;
  }
  if (r == mirrant::ParseResult::error) {
    std::cerr << "mirrant-signal: " << error << "\n\n" << mirrant::usage_text();
    return 2;
  }
  mirrant::log::set_enabled(settings.log);
  // With the signal ignored, writing to a peer that has gone returns EPIPE to the caller instead
  // of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  raise_fd_limit();

  try {
    // This context carries nothing but the signal wait, and the set is registered before the
    // server starts: a signal during startup is held until async_wait asks for it.
    boost::asio::io_context signals_ioc(1);
    boost::asio::signal_set signals(signals_ioc, SIGINT, SIGTERM);
    mirrant::Server server(std::move(settings));
    std::string bound = server.start();
    std::printf("listening on %s\n", bound.c_str());
    if (std::string metrics = server.metrics_address(); !metrics.empty())
      std::printf("metrics on %s\n", metrics.c_str());
    // When stdout is a pipe it is fully buffered, so a parent waiting for the address would see
    // nothing without this.
    std::fflush(stdout);

    signals.async_wait([&](const boost::system::error_code& ec, int sig) {
      if (ec) return;
      mirrant::log::line(std::string("shutting down on ") + (sig == SIGINT ? "SIGINT" : "SIGTERM"));
      server.stop();
    });
    // Blocks the main thread until the wait's handler has run; no other work is queued here, so
    // run() then returns.
    signals_ioc.run();
    // Closing takes at most the workers' linger (0.8 s); then the fleet lets
    // go (0.3 s at most): out within 2 s of the signal.
    if (!server.wait_for(std::chrono::milliseconds(1500))) {
      mirrant::log::line("shutdown timed out; exiting");
      mirrant::log::flush();
      std::fflush(stdout);
      std::fflush(stderr);
      // Skips atexit handlers and destructors, hence the explicit flushes above.
      _exit(0);
    }
    mirrant::log::line("stopped");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mirrant-signal: %s\n", e.what());
    return 1;
  }
  return 0;
}
