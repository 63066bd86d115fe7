// Differential fuzzing of our WebSocket frame parser against Beast's, the
// oracle: the same client bytes go into both, which must report the same
// messages and control frames in the same order and end the same way (more
// bytes wanted, closed by the client with the same code, or failed with the
// same close code). Where Beast is laxer than the RFC, its outcome is
// corrected to the RFC's, each case noted where it is read.
//
// The first input byte splits the bytes into reads of 1-32 bytes for our
// parser (0: one read), so that splits inside headers, payloads and code
// points are covered; Beast reads as it likes.
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ws_frame.hpp"

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ws = mirrant::ws;

constexpr std::size_t kLimit = 1024;  // small, so that inputs reach it

struct Outcome {
  std::vector<std::string> events;
  std::string end;
  bool operator==(const Outcome&) const = default;
};

struct Recorder {
  std::vector<std::string>* events;
  void on_message(bool text, std::string_view p) {
    events->push_back((text ? "text:" : "binary:") + std::string(p));
  }
  void on_ping(std::string_view p) { events->push_back("ping:" + std::string(p)); }
  void on_pong(std::string_view p) { events->push_back("pong:" + std::string(p)); }
  void on_close(std::uint16_t code, std::string_view reason) {
    events->push_back("close:" + std::to_string(code) + ":" + std::string(reason));
  }
};

Outcome ours(const std::string& input, std::size_t chunk) {
  Outcome out;
  Recorder recorder{&out.events};
  ws::FrameParser parser(kLimit);
  ws::ParseResult r;
  if (chunk == 0) chunk = input.size() + 1;
  for (std::size_t at = 0; at < input.size() && r.kind == ws::ParseResult::more; at += chunk) {
    std::string piece = input.substr(at, chunk);
    r = parser.parse(piece.data(), piece.size(), recorder);
  }
  out.end = r.kind == ws::ParseResult::more     ? "more"
            : r.kind == ws::ParseResult::closed ? "closed"
                                                : "failed:" + std::to_string(r.code);
  return out;
}

Outcome beasts(const std::string& input) {
  Outcome out;
  boost::asio::io_context ioc;
  websocket::stream<beast::test::stream> stream(ioc);
  beast::test::stream remote(ioc);  // receives Beast's answers (pongs, close)
  stream.next_layer().connect(remote);
  stream.next_layer().append(
      "GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  stream.next_layer().append(input);
  stream.next_layer().close_remote();  // reads end with eof once the input is used up
  stream.read_message_max(kLimit);
  beast::error_code ec;
  stream.accept(ec);
  if (ec) {
    std::fprintf(stderr, "Beast refused the upgrade: %s\n", ec.message().c_str());
    __builtin_trap();
  }
  stream.control_callback([&](websocket::frame_type kind, beast::string_view payload) {
    if (kind == websocket::frame_type::ping) out.events.push_back("ping:" + std::string(payload));
    if (kind == websocket::frame_type::pong) out.events.push_back("pong:" + std::string(payload));
  });
  for (;;) {
    beast::flat_buffer buffer;
    stream.read(buffer, ec);
    if (ec) break;
    std::string payload = beast::buffers_to_string(buffer.data());
    if (stream.got_text() && !websocket::detail::check_utf8(payload.data(), payload.size())) {
      // Beast skips the final UTF-8 check when a text message's last
      // fragment is empty and delivers a message that ends inside a code
      // point. That message is invalid: we fail the connection with 1007.
      out.end = "failed:1007";
      return out;
    }
    out.events.push_back((stream.got_text() ? "text:" : "binary:") + payload);
  }
  if (ec == websocket::error::closed && stream.reason().code >= 5000) {
    // The one place we are stricter than Beast on purpose: no close code of
    // 5000 and up is defined (4000-4999 is the last, private range), so we
    // fail the connection where Beast accepts the close.
    out.end = "failed:1002";
  } else if (ec == websocket::error::closed) {
    const auto& reason = stream.reason();
    std::uint16_t code = reason.code == websocket::close_code::none ? ws::kCloseNoStatus : reason.code;
    out.events.push_back("close:" + std::to_string(code) + ":" +
                         std::string(reason.reason.data(), reason.reason.size()));
    out.end = "closed";
  } else if (ec == boost::asio::error::eof) {
    out.end = "more";
  } else if (ec == websocket::error::message_too_big) {
    out.end = "failed:1009";
  } else if (ec == websocket::error::bad_frame_payload) {
    out.end = "failed:1007";
  } else if (ec == websocket::condition::protocol_violation) {
    out.end = "failed:1002";
  } else {
    out.end = "error:" + ec.message();
  }
  return out;
}

void print(const char* who, const Outcome& o) {
  std::fprintf(stderr, "%s: end=%s\n", who, o.end.c_str());
  for (const auto& e : o.events) std::fprintf(stderr, "  %.200s (%zu bytes)\n", e.c_str(), e.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t chunk = data[0] % 33;
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  Outcome a = ours(input, chunk);
  Outcome b = beasts(input);
  // The same Beast quirk when the next frame already fails: Beast reads on
  // past the message and fails there, where we fail the message (1007). The
  // same outcome as long as Beast failed and delivered nothing more.
  const bool beast_read_on = a.end == "failed:1007" && b.end.rfind("failed:", 0) == 0 && a.events == b.events;
  if (!(a == b) && !beast_read_on) {
    print("ours", a);
    print("beast", b);
    __builtin_trap();
  }
  return 0;
}
