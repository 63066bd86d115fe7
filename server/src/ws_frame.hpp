// WebSocket framing of the server side (RFC 6455, no extensions): an
// incremental parser of what a client sends and the writer of what the
// server sends. Socket-free; the caller reads into a buffer of its own
// (shared by many connections) and hands each read to `FrameParser::parse`,
// which unmasks in place and keeps only what a frame or message split over
// reads needs: a partial header inline, a partial message on the heap while
// one is in progress. An idle parser owns no buffer at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace mirrant::ws {

enum class Opcode : std::uint8_t { cont = 0, text = 1, binary = 2, close = 8, ping = 9, pong = 10 };

// Status codes of a close frame.
inline constexpr std::uint16_t kCloseNormal = 1000;
inline constexpr std::uint16_t kCloseGoingAway = 1001;
inline constexpr std::uint16_t kCloseProtocolError = 1002;
inline constexpr std::uint16_t kCloseNoStatus = 1005;  // never sent: a close frame without a code
inline constexpr std::uint16_t kCloseBadPayload = 1007;
inline constexpr std::uint16_t kClosePolicy = 1008;
inline constexpr std::uint16_t kCloseTooBig = 1009;

// Whether a peer may send `code` in a close frame.
bool is_valid_close_code(std::uint16_t code);

// Incremental UTF-8 validation (RFC 3629: no overlong forms, no surrogates,
// nothing past U+10FFFF) that fails on the first byte that cannot begin or
// continue a valid sequence, even inside a code point split between calls.
class Utf8Validator {
 public:
  bool write(const unsigned char* p, std::size_t n);
  // The text ended: no code point may be left incomplete.
  bool finish() {
    bool ok = need_ == 0;
    reset();
    return ok;
  }
  void reset() {
    need_ = 0;
    lo_ = 0x80;
    hi_ = 0xBF;
  }

 private:
  std::uint8_t need_ = 0;   // continuation bytes still to come
  std::uint8_t lo_ = 0x80;  // range of the next continuation byte
  std::uint8_t hi_ = 0xBF;
};

bool is_valid_utf8(std::string_view text);

// What parsing ended with.
struct ParseResult {
  enum Kind : std::uint8_t {
    more,    // everything consumed; waiting for more bytes
    closed,  // the client sent a close frame (reported to the handler); read no further
    failed,  // protocol violation: fail the connection with close code `code`
  };
  Kind kind = more;
  std::uint16_t code = 0;
};

// Parses the client-to-server byte stream. The handler gets, in order:
//   on_message(bool text, std::string_view payload)  a whole message (text is valid UTF-8)
//   on_ping(std::string_view payload)
//   on_pong(std::string_view payload)
//   on_close(std::uint16_t code, std::string_view reason)  code kCloseNoStatus if none
// Views point into the caller's buffer or the parser's own and are valid
// during the call only. Messages are limited to `max_message` bytes (1009
// past it).
class FrameParser {
 public:
  explicit FrameParser(std::size_t max_message) : max_message_(max_message) {}

  // `data` is unmasked in place. Once closed or failed, it stays so.
  template <class Handler>
  ParseResult parse(char* data, std::size_t size, Handler& handler);

  bool finished() const { return finished_; }
  // Stops parsing (the connection is closing); later calls report closed.
  void stop() {
    finished_ = true;
    message_.reset();
    control_.reset();
  }
  // A message or frame is partly received (bytes held between reads).
  bool in_progress() const { return header_len_ != 0 || remain_ != 0 || message_ || control_; }

 private:
  ParseResult fail(std::uint16_t code) {
    finished_ = true;
    message_.reset();
    control_.reset();
    return {ParseResult::failed, code};
  }
  // Takes a complete header from `h` (header_need_ bytes). Zero: fine.
  std::uint16_t start_frame(const unsigned char* h);
  void unmask(char* p, std::size_t n);
  // Control frame complete: reports it. False: the parser finished (close or failure).
  template <class Handler>
  bool control_frame(std::string_view payload, Handler& handler, ParseResult& result);

  // Bytes the header needs once its first two are known.
  static std::size_t header_size(unsigned char b1) {
    std::size_t n = 2 + 4;  // a client frame is always masked (checked once complete)
    if ((b1 & 0x7F) == 126) n += 2;
    if ((b1 & 0x7F) == 127) n += 8;
    if (!(b1 & 0x80)) n -= 4;
    return n;
  }

  std::size_t max_message_;
  std::uint64_t remain_ = 0;              // payload bytes of the current frame still to come
  std::uint64_t message_size_ = 0;        // bytes of the message in progress so far
  std::unique_ptr<std::string> message_;  // a message split over frames or reads
  std::unique_ptr<std::string> control_;  // a control frame split over reads
  Utf8Validator utf8_;
  unsigned char header_[14];
  std::uint8_t header_len_ = 0;
  unsigned char key_[4] = {};
  std::uint8_t key_pos_ = 0;
  Opcode op_ = Opcode::cont;  // of the current frame
  bool fin_ = false;
  bool in_message_ = false;  // a text or binary message awaits continuation frames
  bool message_text_ = false;
  bool in_frame_ = false;  // header taken, payload (remain_) being read
  bool finished_ = false;
};

// Appends one unmasked server frame (FIN set) to `out`.
void append_frame(std::string& out, Opcode op, std::string_view payload);
// Appends a close frame; code 0 sends one without a status.
void append_close(std::string& out, std::uint16_t code, std::string_view reason = {});

template <class Handler>
ParseResult FrameParser::parse(char* data, std::size_t size, Handler& handler) {
  if (finished_) return {ParseResult::closed, 0};
  ParseResult result;
  std::size_t pos = 0;
  while (pos < size) {
    if (!in_frame_) {
      // Collect the header: inline, as it may be split over reads.
      auto* p = reinterpret_cast<const unsigned char*>(data + pos);
      std::size_t avail = size - pos;
      const unsigned char* h;
      if (header_len_ == 0 && avail >= 2 && avail >= header_size(p[1])) {
        h = p;
        pos += header_size(p[1]);
      } else {
        std::size_t want = header_len_ < 2 ? 2 : header_size(header_[1]);
        std::size_t take = want - header_len_ < avail ? want - header_len_ : avail;
        std::memcpy(header_ + header_len_, p, take);
        header_len_ = static_cast<std::uint8_t>(header_len_ + take);
        pos += take;
        if (header_len_ < 2) break;
        if (header_len_ < header_size(header_[1])) continue;  // the size is known now
        h = header_;
      }
      header_len_ = 0;
      if (std::uint16_t code = start_frame(h)) return fail(code);
      in_frame_ = true;
      if (remain_ != 0) continue;
      // An empty payload: the frame is complete here.
    }

    auto avail = static_cast<std::uint64_t>(size - pos);
    auto take = static_cast<std::size_t>(remain_ < avail ? remain_ : avail);
    char* payload = data + pos;
    unmask(payload, take);
    pos += take;
    remain_ -= take;
    const bool frame_done = remain_ == 0;

    if (op_ == Opcode::close || op_ == Opcode::ping || op_ == Opcode::pong) {
      if (!frame_done || control_) {
        if (!control_) control_ = std::make_unique<std::string>();
        control_->append(payload, take);
        if (!frame_done) break;
        std::string whole = std::move(*control_);
        control_.reset();
        in_frame_ = false;
        if (!control_frame(whole, handler, result)) return result;
      } else {
        in_frame_ = false;
        if (!control_frame(std::string_view(payload, take), handler, result)) return result;
      }
      continue;
    }

    if (message_text_ && !utf8_.write(reinterpret_cast<const unsigned char*>(payload), take))
      return fail(kCloseBadPayload);
    message_size_ += take;
    const bool message_done = frame_done && fin_;
    if (message_done && !message_) {
      // The common case: a whole message in this read, delivered in place.
      if (message_text_ && !utf8_.finish()) return fail(kCloseBadPayload);
      in_frame_ = false;
      in_message_ = false;
      message_size_ = 0;
      handler.on_message(message_text_, std::string_view(payload, take));
      if (finished_) return {ParseResult::closed, 0};
      continue;
    }
    if (!message_) message_ = std::make_unique<std::string>();
    message_->append(payload, take);
    if (!frame_done) break;
    in_frame_ = false;
    if (!message_done) continue;
    if (message_text_ && !utf8_.finish()) return fail(kCloseBadPayload);
    std::unique_ptr<std::string> whole = std::move(message_);
    in_message_ = false;
    message_size_ = 0;
    handler.on_message(message_text_, *whole);
    if (finished_) return {ParseResult::closed, 0};
  }
  return result;
}

template <class Handler>
bool FrameParser::control_frame(std::string_view payload, Handler& handler, ParseResult& result) {
  if (op_ == Opcode::ping) {
    handler.on_ping(payload);
    return true;
  }
  if (op_ == Opcode::pong) {
    handler.on_pong(payload);
    return true;
  }
  // Close: no payload, or a valid code and a UTF-8 reason.
  std::uint16_t code = kCloseNoStatus;
  std::string_view reason;
  if (payload.size() == 1) {
    result = fail(kCloseProtocolError);
    return false;
  }
  if (payload.size() >= 2) {
    code = static_cast<std::uint16_t>(static_cast<unsigned char>(payload[0]) << 8 |
                                      static_cast<unsigned char>(payload[1]));
    reason = payload.substr(2);
    if (!is_valid_close_code(code) || !is_valid_utf8(reason)) {
      result = fail(kCloseProtocolError);
      return false;
    }
  }
  finished_ = true;
  message_.reset();
  handler.on_close(code, reason);
  result = {ParseResult::closed, code};
  return false;
}

}  // namespace mirrant::ws
