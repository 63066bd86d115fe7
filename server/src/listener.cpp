/*
 * Keeps one accept pending at a time and passes each new socket to the next worker in turn. The
 * socket is created on that worker's io context and its session is started there by a post, while
 * the acceptor and retry timer stay on the first worker. Call listen before start; the handlers
 * capture this object, so it must outlive them.
 */
#include "listener.hpp"

#include <boost/asio/post.hpp>

#include "http_session.hpp"
#include "log.hpp"

namespace mirrant {

Listener::Listener(ServerContext& context, std::vector<std::unique_ptr<Worker>>& workers, bool metrics_port)
    : context_(context),
      workers_(workers),
      acceptor_(workers.at(0)->io()),
      retry_(workers.at(0)->io()),
      metrics_port_(metrics_port) {
}

std::string Listener::listen(const tcp::endpoint& endpoint) {
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(net::socket_base::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen(net::socket_base::max_listen_connections);
  return endpoint_text(acceptor_.local_endpoint());
}

void Listener::start() {
  do_accept();
}

void Listener::stop() {
  if (stopping_.exchange(true)) return;
  // The acceptor and timer are not safe for concurrent use, so they are closed on the thread that
  // runs their handlers.
  net::post(workers_.at(0)->io(), [this] {
    beast::error_code ignored;
    acceptor_.close(ignored);
    retry_.cancel();
  });
}

void Listener::do_accept() {
  Worker& worker = *workers_[next_worker_++ % workers_.size()];
  acceptor_.async_accept(worker.io(), [this, &worker](beast::error_code ec, tcp::socket socket) {
    on_accept(ec, std::move(socket), worker);
  });
}

void Listener::on_accept(beast::error_code ec, tcp::socket socket, Worker& worker) {
  // An accept that completed just before the stop can still arrive here without an error;
  // returning drops its socket and ends the loop.
  if (stopping_ || !acceptor_.is_open()) return;
  if (ec) {
    if (log::enabled()) log::line("accept error: " + ec.message());
    // Out of descriptors or similar: back off briefly instead of spinning.
    retry_.expires_after(std::chrono::milliseconds(100));
    retry_.async_wait([this](beast::error_code e) {
      if (!e && !stopping_) do_accept();
    });
    // The timer restarts the loop, so falling through to do_accept would leave two accept chains
    // running.
    return;
  }
  if (!metrics_port_ &&
      context_.connections.load(std::memory_order_relaxed) >= context_.settings.max_connections) {
    if (log::enabled()) log::line("refused connection: max-connections reached");
    beast::error_code ignored;
    socket.close(ignored);
  } else {
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::uint64_t id = context_.next_id.fetch_add(1, std::memory_order_relaxed);
    ssl::context* tls = context_.tls && !metrics_port_ ? &*context_.tls : nullptr;
    net::post(worker.io(), [&worker, id, tls, metrics = metrics_port_, s = std::move(socket)]() mutable {
      run_http_session(worker, std::move(s), id, tls, metrics);
    });
  }
  do_accept();
}

}  // namespace mirrant
