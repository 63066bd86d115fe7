// Names shared by the network side: Asio/Beast namespaces and the two kinds
// of accepted stream.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <string>

#include "token_bucket.hpp"

namespace mirrant {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

using PlainStream = tcp::socket;
using TlsStream = beast::ssl_stream<tcp::socket>;

using HttpRequest = http::request<http::string_body>;

// "1.2.3.4:80" or "[::1]:80".
inline std::string endpoint_text(const tcp::endpoint& endpoint) {
  // The brackets keep the colons of an IPv6 address apart from the one before the port.
  auto address = endpoint.address();
  std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return host + ":" + std::to_string(endpoint.port());
}

// Turns a fractional setting into the clock's own ticks, so that it can be added to a time point:
// 1.5 becomes one and a half seconds. What is finer than a tick is cut off toward zero.
inline Clock::duration seconds(double s) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

}  // namespace mirrant
