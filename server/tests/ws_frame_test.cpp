// RFC 6455 conformance of the server-side frame parser. Every case runs with
// the bytes in one read and again split into single-byte reads, so frames and
// code points split between reads are covered everywhere.
#include "ws_frame.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mirrant::ws {
namespace {

// Fields are not checked against each other, so a spec can describe frames the protocol forbids.
// The defaults give a final, masked text frame with an empty payload. Designated initializers must
// follow the declaration order, so reordering fields breaks the callers.
struct FrameSpec {
  int op = 1;
  std::string payload;
  bool fin = true;
  bool mask = true;
  int rsv = 0;                         // bits 0x70 of the first byte
  int form = 0;                        // length form: 0 = shortest, 126 or 127 forced
  std::uint64_t claimed = UINT64_MAX;  // length written in the header (default: the payload's)
};

// A client frame as a browser would send it (masked unless told otherwise).
std::string frame(const FrameSpec& f) {
  std::string out;
  // A final text frame starts with 0x81 and an unfinished continuation with 0x00. The rsv value is
  // ORed in as it stands, so it must already sit in bits 0x70.
  out.push_back(static_cast<char>((f.fin ? 0x80 : 0) | f.rsv | f.op));
  // UINT64_MAX serves as the marker for "not set", so that one length cannot be claimed.
  const std::uint64_t n = f.claimed == UINT64_MAX ? f.payload.size() : f.claimed;
  const unsigned char mask_bit = f.mask ? 0x80 : 0;
  // Picks the shortest form unless one is forced: 125 goes in the second byte, 126 takes the
  // 16-bit form and 65536 the 64-bit form. Forcing 126 for 100 bytes yields the overlong encoding
  // that the parser must refuse.
  int form = f.form ? f.form : n <= 125 ? 0 : n <= 0xFFFF ? 126 : 127;
  if (form == 0) {
    out.push_back(static_cast<char>(mask_bit | n));
  } else if (form == 126) {
    out.push_back(static_cast<char>(mask_bit | 126));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n));
  } else {
    out.push_back(static_cast<char>(mask_bit | 127));
    // Most significant byte first: the shift runs from 56 down to 0, so a claimed length of 1 <<
    // 63 puts 0x80 in the first length byte.
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(n >> (56 - 8 * i)));
  }
  // No key byte is zero, so every masked byte differs from its plain value and a parser that
  // forgot to unmask would report the wrong text.
  const unsigned char key[4] = {0x37, 0xFA, 0x21, 0x3D};
  if (f.mask) out.append(reinterpret_cast<const char*>(key), 4);
  // Runs over the real payload, not the claimed length, so a case can announce a huge frame while
  // sending only its header.
  for (std::size_t i = 0; i < f.payload.size(); ++i)
    out.push_back(static_cast<char>(f.payload[i] ^ (f.mask ? key[i % 4] : 0)));
  return out;
}

std::string text(std::string payload, bool fin = true) {
  return frame({.op = 1, .payload = std::move(payload), .fin = fin});
}
// Opcode 0 carries no message type; whether the result is text or binary must come from the first
// fragment.
std::string cont(std::string payload, bool fin = true) {
  return frame({.op = 0, .payload = std::move(payload), .fin = fin});
}
std::string control(int op, std::string payload) {
  return frame({.op = op, .payload = std::move(payload)});
}
// The code goes in big-endian order, so 1000 becomes 03 E8. Building the string from a braced list
// of chars keeps zero bytes, which a C string would cut off.
std::string close_payload(std::uint16_t code, const std::string& reason = "") {
  return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)} + reason;
}

// Records what the parser reports, one line per event, and how it ended.
struct Recorder {
  std::vector<std::string> events;
  // The view is copied into an owned string because the buffer passed to the parser in run lives
  // for only one read.
  void on_message(bool is_text, std::string_view p) {
    events.push_back((is_text ? "text:" : "binary:") + std::string(p));
  }
  void on_ping(std::string_view p) { events.push_back("ping:" + std::string(p)); }
  void on_pong(std::string_view p) { events.push_back("pong:" + std::string(p)); }
  void on_close(std::uint16_t code, std::string_view reason) {
    events.push_back("close:" + std::to_string(code) + ":" + std::string(reason));
  }
};

// 65536 is also the smallest size that needs the 64-bit length form, so one message can test both
// that form and the limit.
constexpr std::size_t kLimit = 64 * 1024;

struct Outcome {
  std::vector<std::string> events;
  std::string end;  // "more", "closed" or "failed:<code>"
};

// One parser sees all the pieces, so its state must carry over from read to read. Feeding stops at
// the first result other than more.
Outcome run(const std::string& bytes, std::size_t chunk) {
  FrameParser parser(kLimit);
  Recorder recorder;
  // The loop tests r.kind before the first parse, so a default ParseResult has to mean more;
  // otherwise no bytes would be fed.
  ParseResult r;
  for (std::size_t at = 0; at < bytes.size() && r.kind == ParseResult::more; at += chunk) {
    // A fresh copy for each read keeps the case's bytes intact for the next chunk size. substr
    // shortens the last piece by itself.
    std::string piece = bytes.substr(at, chunk);  // parsed (and unmasked) in place
    r = parser.parse(piece.data(), piece.size(), recorder);
  }
  std::string end = r.kind == ParseResult::more     ? "more"
                    : r.kind == ParseResult::closed ? "closed"
                                                    : "failed:" + std::to_string(r.code);
  return {recorder.events, end};
}

struct Case {
  const char* name;
  std::string bytes;
  std::vector<std::string> events;
  std::string end;
};

void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Size plus one delivers everything in one read and stays nonzero even for empty input, where
    // a step of 0 would be useless. Reads of 3 end inside the mask key of a short frame, whose
    // header is 2 bytes plus 4 of key.
    for (std::size_t chunk : {c.bytes.size() + 1, std::size_t{1}, std::size_t{3}}) {
      Outcome got = run(c.bytes, chunk);
      EXPECT_EQ(got.events, c.events) << c.name << " (reads of " << chunk << " bytes)";
      EXPECT_EQ(got.end, c.end) << c.name << " (reads of " << chunk << " bytes)";
    }
  }
}

TEST(WsFrame, MessagesAndLengthForms) {
  const std::string b125(125, 'a'), b126(126, 'b'), b65535(65535, 'c'), b65536(65536, 'd');
  // The sizes sit on both sides of each change of length form. The partial frame keeps 7 bytes, a
  // full 6-byte header and one payload byte, and must produce no event yet. Strings with a zero
  // byte are given an explicit length, such as 9 for "binary:" plus two bytes.
  check({
      {"empty text", text(""), {"text:"}, "more"},
      {"text", text("hello"), {"text:hello"}, "more"},
      {"binary",
       frame({.op = 2, .payload = std::string("\0\xff", 2)}),
       {std::string("binary:\0\xff", 9)},
       "more"},
      {"two in one read", text("a") + text("b"), {"text:a", "text:b"}, "more"},
      {"125 bytes, 7-bit length", text(b125), {"text:" + b125}, "more"},
      {"126 bytes, 16-bit length", text(b126), {"text:" + b126}, "more"},
      {"65535 bytes, 16-bit length", text(b65535), {"text:" + b65535}, "more"},
      {"65536 bytes, 64-bit length, at the limit", text(b65536), {"text:" + b65536}, "more"},
      {"partial frame waits", text("hello").substr(0, 7), {}, "more"},
  });
}

TEST(WsFrame, FragmentationWithControlFramesBetween) {
  // Control frames are reported as they arrive while fragments are held until the final one, so
  // both p1 and p2 come before "abc". A failure does not take back events already reported, as the
  // stray continuation after "a" shows.
  check({
      {"three fragments", text("Hel", false) + cont("lo ", false) + cont("you"), {"text:Hello you"}, "more"},
      {"ping and pong between fragments",
       text("a", false) + control(9, "p1") + cont("b", false) + control(10, "p2") + cont("c"),
       {"ping:p1", "pong:p2", "text:abc"},
       "more"},
      {"empty fragments", text("", false) + cont("", false) + cont("x"), {"text:x"}, "more"},
      {"binary fragments", frame({.op = 2, .payload = "x", .fin = false}) + cont("y"), {"binary:xy"}, "more"},
      {"continuation without a message", cont("x"), {}, "failed:1002"},
      {"new message inside a fragmented one", text("a", false) + text("b"), {}, "failed:1002"},
      {"continuation after the final fragment", text("a") + cont("b"), {"text:a"}, "failed:1002"},
      {"fragmented ping", frame({.op = 9, .payload = "p", .fin = false}), {}, "failed:1002"},
      {"ping of 126 bytes", control(9, std::string(126, 'p')), {}, "failed:1002"},
      {"ping of 125 bytes", control(9, std::string(125, 'p')), {"ping:" + std::string(125, 'p')}, "more"},
  });
}

TEST(WsFrame, RefusesWhatTheProtocolForbids) {
  // Malformed frames end with 1002, excessive lengths with 1009. The two claimed-length cases send
  // no payload, so the refusal must come from the header alone. The two fragments are each below
  // 65536 but add up to 70000, so the limit applies to the whole message.
  std::vector<Case> cases = {
      {"unmasked text", frame({.op = 1, .payload = "hi", .mask = false}), {}, "failed:1002"},
      {"unmasked ping", frame({.op = 9, .payload = "", .mask = false}), {}, "failed:1002"},
      {"RSV1", frame({.op = 1, .payload = "x", .rsv = 0x40}), {}, "failed:1002"},
      {"RSV2", frame({.op = 1, .payload = "x", .rsv = 0x20}), {}, "failed:1002"},
      {"RSV3 on a continuation",
       text("a", false) + frame({.op = 0, .payload = "x", .rsv = 0x10}),
       {},
       "failed:1002"},
      {"RSV1 on a ping", frame({.op = 9, .payload = "", .rsv = 0x40}), {}, "failed:1002"},
      {"16-bit length for 100 bytes",
       frame({.op = 1, .payload = std::string(100, 'x'), .form = 126}),
       {},
       "failed:1002"},
      {"64-bit length for 1000 bytes",
       frame({.op = 1, .payload = std::string(1000, 'x'), .form = 127}),
       {},
       "failed:1002"},
      {"64-bit length with the top bit set",
       frame({.op = 2, .payload = "", .form = 127, .claimed = 1ull << 63}),
       {},
       "failed:1009"},
      {"one byte past the limit", frame({.op = 2, .payload = "", .claimed = kLimit + 1}), {}, "failed:1009"},
      {"fragments past the limit",
       text(std::string(40000, 'x'), false) + cont(std::string(30000, 'y')),
       {},
       "failed:1009"},
  };
  // These are all the opcodes other than 0, 1, 2, 8, 9 and 10.
  for (int op : {3, 4, 5, 6, 7, 11, 12, 13, 14, 15})
    cases.push_back({"reserved opcode", frame({.op = op, .payload = "x"}), {}, "failed:1002"});
  check(cases);
}

TEST(WsFrame, TextMustBeUtf8) {
  const std::string euro = "\xE2\x82\xAC", smile = "\xF0\x9F\x98\x80";
  // UTF-8 state has to survive both fragment borders and an interleaved ping, yet must be complete
  // when the message ends. ED A0 can fail early because ED allows only 80 to 9F as its second
  // byte, while a lone E2 may still be completed by a later fragment.
  check({
      {"two-, three- and four-byte forms",
       text("\xC3\xA9" + euro + smile),
       {"text:\xC3\xA9" + euro + smile},
       "more"},
      {"code point split between fragments",
       text("\xE2", false) + cont("\x82", false) + cont("\xAC"),
       {"text:" + euro},
       "more"},
      {"four-byte form split between fragments with a ping between",
       text(smile.substr(0, 2), false) + control(9, "") + cont(smile.substr(2)),
       {"ping:", "text:" + smile},
       "more"},
      {"highest code point", text("\xF4\x8F\xBF\xBF"), {"text:\xF4\x8F\xBF\xBF"}, "more"},
      {"lone continuation byte", text("a\x80"), {}, "failed:1007"},
      {"overlong two-byte form", text("\xC0\x80"), {}, "failed:1007"},
      {"overlong three-byte form", text("\xE0\x80\xAF"), {}, "failed:1007"},
      {"overlong four-byte form", text("\xF0\x80\x80\xAF"), {}, "failed:1007"},
      {"surrogate", text("\xED\xA0\x80"), {}, "failed:1007"},
      {"past U+10FFFF", text("\xF4\x90\x80\x80"), {}, "failed:1007"},
      {"F5 lead byte", text("\xF5\x80\x80\x80"), {}, "failed:1007"},
      {"code point cut at the end of the message", text("ab\xE2\x82"), {}, "failed:1007"},
      {"cut at the end of the last fragment", text("\xE2", false) + cont("\x82"), {}, "failed:1007"},
      // Fails on the fragment that makes it impossible, before the message ends.
      {"invalid inside an unfinished message", text("\xED\xA0", false), {}, "failed:1007"},
      {"binary is not checked", frame({.op = 2, .payload = "\xC0\x80"}), {"binary:\xC0\x80"}, "more"},
  });
}

TEST(WsFrame, CloseHandshake) {
  // An empty close payload is reported as 1005, though a peer may not send that code itself. When
  // everything arrives in one read, the parser alone must ignore the text after the close. The
  // 126-byte case is 2 code bytes plus 124 of reason, one over the control frame maximum. A reason
  // that is not UTF-8 gives 1002 here, not the 1007 used for text.
  std::vector<Case> cases = {
      {"close without a code", control(8, ""), {"close:1005:"}, "closed"},
      {"close with a code and reason", control(8, close_payload(1000, "bye")), {"close:1000:bye"}, "closed"},
      {"bytes after a close are not read",
       control(8, close_payload(1001)) + text("late"),
       {"close:1001:"},
       "closed"},
      {"close between fragments",
       text("a", false) + control(8, close_payload(1000)),
       {"close:1000:"},
       "closed"},
      {"one-byte close payload", control(8, "\x03"), {}, "failed:1002"},
      {"reason not UTF-8", control(8, close_payload(1000, "\xC0\x80")), {}, "failed:1002"},
      {"close of 126 bytes", control(8, close_payload(1000, std::string(124, 'r'))), {}, "failed:1002"},
  };
  // 999, 2999 and 5000 lie just outside the accepted ranges, whose edges 1000, 3000 and 4999 are
  // tried in the next loop.
  for (std::uint16_t code : {999, 1004, 1005, 1006, 1014, 1015, 1016, 2999, 5000, 65535})
    cases.push_back({"reserved code", control(8, close_payload(code)), {}, "failed:1002"});
  for (std::uint16_t code : {1000, 1003, 1007, 1011, 1013, 3000, 4999})
    cases.push_back(
        {"valid code", control(8, close_payload(code)), {"close:" + std::to_string(code) + ":"}, "closed"});
  check(cases);
}

TEST(WsFrame, ParserHoldsNothingWhileIdle) {
  FrameParser parser(kLimit);
  Recorder recorder;
  // One read holds a whole message and the start of another, so leftovers of the first would show
  // up in the second event.
  std::string bytes = text("hello") + text("hel", false);
  parser.parse(bytes.data(), bytes.size(), recorder);
  EXPECT_TRUE(parser.in_progress());
  // This replaces the buffer that carried "hel", so the second "hello" comes out right only if the
  // parser kept its own copy of the fragment.
  bytes = cont("lo");
  parser.parse(bytes.data(), bytes.size(), recorder);
  EXPECT_FALSE(parser.in_progress());
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"text:hello", "text:hello"}));
}

TEST(WsFrame, ServerFramesUseTheShortestLengthForm) {
  // The second header byte has no mask bit, since server frames go out unmasked. Headers
  // containing zero bytes need an explicit length, or the string would end at the first one.
  struct {
    std::size_t size;
    std::string header;
  } cases[] = {
      {0, std::string("\x81\x00", 2)},
      {125, "\x81\x7D"},
      {126, std::string("\x81\x7E\x00\x7E", 4)},
      {65535, "\x81\x7E\xFF\xFF"},
      {65536, std::string("\x81\x7F\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
  };
  for (const auto& c : cases) {
    std::string out;
    append_frame(out, Opcode::text, std::string(c.size, 'x'));
    EXPECT_EQ(out.substr(0, c.header.size()), c.header) << c.size;
    // The exact total also rules out a 4-byte mask key or any trailing bytes.
    EXPECT_EQ(out.size(), c.header.size() + c.size);
  }
  std::string close;
  append_close(close, kCloseTooBig, "too big");
  // The payload length is 9, 2 code bytes plus 7 of reason, and 03 F1 is 1009.
  EXPECT_EQ(close, std::string("\x88\x09\x03\xF1too big", 11));
  // append_close adds to the end of the string, so the earlier frame has to be removed first.
  close.clear();
  // Code 0 means no code at all: the frame is just its two header bytes, not a payload of 00 00.
  append_close(close, 0);
  EXPECT_EQ(close, std::string("\x88\x00", 2));
}

}  // namespace
}  // namespace mirrant::ws
