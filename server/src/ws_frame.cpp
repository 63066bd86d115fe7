/*
 * Does the byte-level work of the framing: header checks, unmasking, UTF-8 validation and writing
 * outgoing frames. FrameParser::parse() calls start_frame() once per complete header, then
 * unmask() on each piece of payload, and passes text pieces on to the validator. Unmasking and
 * validation both carry their position from one piece to the next, so pieces must come in stream
 * order.
 */
#include "ws_frame.hpp"

namespace mirrant::ws {

bool is_valid_close_code(std::uint16_t code) {
  switch (code) {
    case 1000:
    case 1001:
    case 1002:
    case 1003:
    case 1007:
    case 1008:
    case 1009:
    case 1010:
    case 1011:
    case 1012:
    case 1013:
      return true;
    default:
      // 1004-1006 and 1014-1015 are reserved, the rest below 3000 unassigned.
      return code >= 3000 && code <= 4999;
  }
}

// True may still leave need_ above zero, which finish() turns into a failure. E2 82 at the end of
// one call leaves need_ at 1, and AC at the start of the next completes the character.
bool Utf8Validator::write(const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    if (need_ == 0) {
      // ASCII eight bytes at a time.
      while (i + 8 <= n) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (w & 0x8080808080808080ull) break;
        i += 8;
      }
      if (i == n) break;
      unsigned char b = p[i++];
      if (b < 0x80) continue;
      if (b < 0xC2) return false;  // a continuation byte, or an overlong two-byte form
      if (b < 0xE0) {
        need_ = 1;
      } else if (b < 0xF0) {
        need_ = 2;
        if (b == 0xE0) lo_ = 0xA0;  // overlong
        if (b == 0xED) hi_ = 0x9F;  // surrogates
      } else if (b < 0xF5) {
        need_ = 3;
        if (b == 0xF0) lo_ = 0x90;  // overlong
        if (b == 0xF4) hi_ = 0x8F;  // past U+10FFFF
      } else {
        return false;
      }
    } else {
      unsigned char b = p[i++];
      if (b < lo_ || b > hi_) return false;
      // A narrowed range holds for the first continuation byte only: E0 9F fails against lo_ 0xA0,
      // while the last byte of E0 A0 80 is checked against the full 80 to BF.
      lo_ = 0x80;
      hi_ = 0xBF;
      --need_;
    }
  }
  return true;
}

bool is_valid_utf8(std::string_view text) {
  Utf8Validator v;
  return v.write(reinterpret_cast<const unsigned char*>(text.data()), text.size()) && v.finish();
}

std::uint16_t FrameParser::start_frame(const unsigned char* h) {
  const bool fin = h[0] & 0x80;
  const bool reserved_bits = h[0] & 0x70;
  const auto op = static_cast<Opcode>(h[0] & 0x0F);
  const unsigned len7 = h[1] & 0x7F;
  switch (op) {
    case Opcode::text:
    case Opcode::binary:
      if (in_message_) return kCloseProtocolError;  // a new message inside a fragmented one
      break;
    case Opcode::cont:
      if (!in_message_) return kCloseProtocolError;  // nothing to continue
      break;
    case Opcode::close:
    case Opcode::ping:
    case Opcode::pong:
      if (!fin || len7 > 125) return kCloseProtocolError;  // control frames are whole and short
      break;
    default:
      return kCloseProtocolError;  // reserved opcode
  }
  if (reserved_bits) return kCloseProtocolError;   // no extension was negotiated
  if (!(h[1] & 0x80)) return kCloseProtocolError;  // clients must mask
  std::uint64_t len = len7;
  std::size_t at = 2;
  if (len7 == 126) {
    len = static_cast<std::uint64_t>(h[2]) << 8 | h[3];
    at = 4;
    if (len < 126) return kCloseProtocolError;  // not the shortest form
  } else if (len7 == 127) {
    len = 0;
    for (int i = 0; i < 8; ++i) len = len << 8 | h[2 + i];
    at = 10;
    if (len < 65536) return kCloseProtocolError;  // not the shortest form
  }
  std::memcpy(key_, h + at, 4);
  key_pos_ = 0;
  op_ = op;
  fin_ = fin;
  remain_ = len;
  // Control frames skip this block, so a ping between two fragments leaves the message state
  // alone.
  if (op == Opcode::text || op == Opcode::binary || op == Opcode::cont) {
    if (op != Opcode::cont) {
      message_size_ = 0;
      message_text_ = op == Opcode::text;
    }
    // len is compared first so the subtraction cannot wrap. With a limit of 100 and 60 bytes
    // received, a 50-byte continuation gives 60 > 50 and is refused before its payload is read.
    if (len > max_message_ || message_size_ > max_message_ - len) return kCloseTooBig;
    in_message_ = !fin;
  }
  return 0;
}

void FrameParser::unmask(char* p, std::size_t n) {
  if (n == 0) return;
  unsigned char k[8];
  // Turns the key so k[0] masks the next payload byte; as the key repeats every four bytes, one
  // eight-byte word serves the whole run. From key_pos_ 0, a 5-byte piece leaves it at 1, and the
  // next call begins with key_[1].
  for (int i = 0; i < 8; ++i) k[i] = key_[(key_pos_ + i) & 3];
  std::uint64_t k64;
  std::memcpy(&k64, k, 8);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    w ^= k64;
    std::memcpy(p + i, &w, 8);
  }
  for (; i < n; ++i) p[i] = static_cast<char>(p[i] ^ k[i & 7]);
  key_pos_ = static_cast<std::uint8_t>((key_pos_ + n) & 3);
}

void append_frame(std::string& out, Opcode op, std::string_view payload) {
  unsigned char h[10];
  std::size_t hn;
  const std::uint64_t n = payload.size();
  h[0] = static_cast<unsigned char>(0x80 | static_cast<unsigned>(op));
  // Lengths go out in the shortest form, high byte first: 300 bytes become 126, 0x01, 0x2C.
  if (n <= 125) {
    h[1] = static_cast<unsigned char>(n);
    hn = 2;
  } else if (n <= 0xFFFF) {
    h[1] = 126;
    h[2] = static_cast<unsigned char>(n >> 8);
    h[3] = static_cast<unsigned char>(n);
    hn = 4;
  } else {
    h[1] = 127;
    for (int i = 0; i < 8; ++i) h[2 + i] = static_cast<unsigned char>(n >> (56 - 8 * i));
    hn = 10;
  }
  out.append(reinterpret_cast<const char*>(h), hn);
  out.append(payload.data(), payload.size());
}

void append_close(std::string& out, std::uint16_t code, std::string_view reason) {
  if (code == 0) return append_frame(out, Opcode::close, {});
  std::string payload;
  payload.push_back(static_cast<char>(code >> 8));
  payload.push_back(static_cast<char>(code & 0xFF));
  // Two code bytes and 123 of reason make 125, the most a control frame may carry.
  payload.append(reason.substr(0, 123));
  append_frame(out, Opcode::close, payload);
}

}  // namespace mirrant::ws
