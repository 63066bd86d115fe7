/*
 * Checks a JSON text in one left-to-right recursive-descent pass and records where each top-level
 * key and value lies. The parse steps share one cursor: each moves it past what it accepts, and
 * the first false unwinds the whole scan with no backtracking. Only the outermost object gets an
 * output to fill; nested ones are just checked. Recorded spans point into the caller's text, which
 * must outlive them, and after a refusal the output may still hold the members read so far.
 */
#include "json_scan.hpp"

namespace mirrant::jscan {

namespace {

class Scanner {
 public:
  Scanner(const char* b, const char* e) : p_(b), e_(e) {}

  bool top(Object& out) {
    ws();
    if (p_ >= e_ || *p_ != '{') return false;
    if (!object(&out)) return false;
    ws();
    // Only whitespace may follow the closing brace, so "{} x" is refused.
    return p_ == e_;
  }

 private:
  void ws() {
    while (p_ < e_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  bool string(bool& escaped) {
    ++p_;  // opening quote
    escaped = false;
    while (p_ < e_) {
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      // Raw control characters are invalid in JSON strings; refusing bytes from 0x80 up avoids
      // having to validate UTF-8 here.
      if (c < 0x20 || c >= 0x80) return false;
      if (c == '\\') {
        escaped = true;
        if (++p_ >= e_) return false;
        char d = *p_;
        if (d == 'u') {
          // The cursor is on the 'u', so it and four hex digits need 5 bytes; this keeps p_[4]
          // inside the text.
          if (e_ - p_ < 5) return false;
          unsigned v = 0;
          for (int i = 1; i <= 4; ++i) {
            int h = hex(p_[i]);
            if (h < 0) return false;
            v = v * 16 + static_cast<unsigned>(h);
          }
          if (v >= 0xD800 && v <= 0xDFFF) return false;  // surrogates: leave to the full parser
          p_ += 5;
          continue;
        }
        if (d != '"' && d != '\\' && d != '/' && d != 'b' && d != 'f' && d != 'n' && d != 'r' && d != 't')
          return false;
        ++p_;
        continue;
      }
      ++p_;
    }
    return false;
  }
  bool digits() {
    const char* s = p_;
    while (p_ < e_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ > s;
  }
  // Exponents and very long numbers are left to the full parser (it refuses
  // values that overflow a double).
  bool number() {
    const char* start = p_;
    if (*p_ == '-') ++p_;
    if (p_ >= e_) return false;
    if (*p_ == '0') {
      // A leading zero ends the integer part: for "01" the cursor stops at '1', which the
      // enclosing object or array refuses as neither a comma nor a closing bracket.
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      digits();
    } else {
      return false;
    }
    if (p_ < e_ && *p_ == '.') {
      ++p_;
      if (!digits()) return false;
    }
    if (p_ < e_ && (*p_ == 'e' || *p_ == 'E')) return false;
    return p_ - start <= 40;
  }
  bool literal(std::string_view lit) {
    if (static_cast<std::size_t>(e_ - p_) < lit.size() || std::string_view(p_, lit.size()) != lit)
      return false;
    p_ += lit.size();
    return true;
  }
  bool value(char& kind) {
    ws();
    if (p_ >= e_) return false;
    bool esc;
    switch (*p_) {
      case '{':
        kind = 'o';
        return object(nullptr);
      case '[':
        kind = 'a';
        return array();
      case '"':
        kind = 's';
        return string(esc);
      case 't':
        kind = 'b';
        return literal("true");
      case 'f':
        kind = 'b';
        return literal("false");
      case 'n':
        kind = 'l';
        return literal("null");
      default:
        kind = 'n';
        return number();
    }
  }
  bool object(Object* out) {
    // Objects and arrays share this count, which bounds the recursion: 64 open levels pass, the
    // 65th is refused. Failing paths need not lower it, since they end the scan.
    if (++depth_ > 64) return false;
    ++p_;  // '{'
    ws();
    if (p_ < e_ && *p_ == '}') {
      ++p_;
      --depth_;
      return true;
    }
    for (;;) {
      ws();
      if (p_ >= e_ || *p_ != '"') return false;
      const char* ks = p_;
      bool esc;
      if (!string(esc)) return false;
      if (out && esc) return false;
      // The cursor is past the closing quote, so both quotes are taken off: for "id" it moved 4
      // bytes, leaving a length of 2.
      std::string_view key(ks + 1, static_cast<std::size_t>(p_ - ks - 2));
      ws();
      if (p_ >= e_ || *p_ != ':') return false;
      ++p_;
      ws();
      const char* vs = p_;
      char kind;
      if (!value(kind)) return false;
      if (out) {
        if (out->count == kMaxMembers) return false;
        out->members[out->count++] =
            Member{key, std::string_view(vs, static_cast<std::size_t>(p_ - vs)), kind};
      }
      ws();
      if (p_ >= e_) return false;
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ == '}') {
        ++p_;
        --depth_;
        return true;
      }
      return false;
    }
  }
  bool array() {
    if (++depth_ > 64) return false;
    ++p_;  // '['
    ws();
    if (p_ < e_ && *p_ == ']') {
      ++p_;
      --depth_;
      return true;
    }
    for (;;) {
      char kind;
      if (!value(kind)) return false;
      ws();
      if (p_ >= e_) return false;
      if (*p_ == ',') {
        // After a comma another value must follow: in "[1,]" the ']' reaches number(), which
        // refuses it.
        ++p_;
        continue;
      }
      if (*p_ == ']') {
        ++p_;
        --depth_;
        return true;
      }
      return false;
    }
  }

  const char* p_;
  const char* e_;
  int depth_ = 0;
};

}  // namespace

bool scan_object(std::string_view text, Object& out) {
  out.count = 0;
  Scanner s(text.data(), text.data() + text.size());
  return s.top(out);
}

}  // namespace mirrant::jscan
