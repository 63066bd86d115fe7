#include "identity/device_identity.h"

#include <nlohmann/json.hpp>

#include <iterator>
#include <optional>
#include <set>

namespace mirrant {
namespace {

// Walks the text for the JSON reader and remembers how far it has read, so
// errors found after the syntax check can still name a line and column.
class TrackingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator() = default;
  TrackingIterator(const char* at, const char* base, std::size_t* furthest)
      : at_(at), base_(base), furthest_(furthest) {}

  reference operator*() const { return *at_; }
  TrackingIterator& operator++() {
    ++at_;
    if (furthest_) {
      *furthest_ = std::max(*furthest_, static_cast<std::size_t>(at_ - base_));
    }
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const TrackingIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_ = nullptr;
  const char* base_ = nullptr;
  std::size_t* furthest_ = nullptr;
};

std::string position(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1, column = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

enum class Field { kDeviceId, kKeyId, kFingerprint, kCreatedAt, kDpapi };

std::optional<Field> field_named(std::string_view key) {
  if (key == "device_id") return Field::kDeviceId;
  if (key == "key_id_hex") return Field::kKeyId;
  if (key == "public_fingerprint_hex") return Field::kFingerprint;
  if (key == "created_at_ms") return Field::kCreatedAt;
  if (key == "dpapi_protected") return Field::kDpapi;
  return std::nullopt;
}

// Builds the record straight from the reader's events: the DOM would let a
// repeated member silently overwrite the first one.
class IdentityReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  using json = nlohmann::json;

  explicit IdentityReader(const std::size_t& offset) : offset_(offset) {}

  bool null() override { return unexpected_value("null"); }
  bool boolean(bool value) override {
    if (direct() && field_ == Field::kDpapi) {
      record_.dpapi_protected = value;
      return store();
    }
    return unexpected_value(std::string("boolean `") + (value ? "true" : "false") + "`");
  }
  bool number_integer(number_integer_t value) override {
    return unexpected_value("integer `" + std::to_string(value) + "`");
  }
  bool number_unsigned(number_unsigned_t value) override {
    if (direct() && field_ == Field::kCreatedAt) {
      record_.created_at_ms = value;
      return store();
    }
    return unexpected_value("integer `" + std::to_string(value) + "`");
  }
  bool number_float(number_float_t, const string_t& text) override {
    return unexpected_value("floating point `" + text + "`");
  }
  bool string(string_t& value) override {
    if (direct()) {
      if (field_ == Field::kDeviceId) return store_text(record_.device_id, value);
      if (field_ == Field::kKeyId) return store_text(record_.key_id_hex, value);
      if (field_ == Field::kFingerprint) {
        return store_text(record_.public_fingerprint_hex, value);
      }
    }
    return unexpected_value("string \"" + value + "\"");
  }
  bool binary(binary_t&) override { return unexpected_value("binary data"); }

  bool start_object(std::size_t) override {
    if (depth_ == 0) {
      ++depth_;
      return true;
    }
    if (!unexpected_value("map")) return false;
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    if (depth_ == 0) return check_complete();
    return true;
  }
  bool start_array(std::size_t) override {
    if (!unexpected_value("sequence")) return false;
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }

  bool key(string_t& name) override {
    if (depth_ != 1) return true;
    field_ = field_named(name);
    if (field_ && !seen_.insert(*field_).second) {
      return fail("duplicate field `" + name + "`");
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    std::string what = error.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (auto end = what.find("] "); !what.empty() && what[0] == '[' && end != std::string::npos) {
      what.erase(0, end + 2);
    }
    error_ = what;
    return false;
  }

  const std::optional<std::string>& error() const { return error_; }
  const DeviceIdentity& record() const { return record_; }

 private:
  // A value directly in the top-level object, under a member we read.
  bool direct() const { return depth_ == 1 && field_.has_value(); }

  bool store() {
    field_.reset();
    return true;
  }

  bool store_text(std::string& target, string_t& value) {
    target = std::move(value);
    return store();
  }

  // Any value the record has no place for: wrong type for a known member,
  // anything at all under an unknown one.
  bool unexpected_value(const std::string& description) {
    if (depth_ == 0) {
      return fail("invalid type: " + description + ", expected struct DeviceIdentity");
    }
    if (!direct()) return true;
    return fail("invalid type: " + description + ", expected " + expected(*field_));
  }

  static std::string expected(Field field) {
    switch (field) {
      case Field::kCreatedAt:
        return "u64";
      case Field::kDpapi:
        return "a boolean";
      default:
        return "a string";
    }
  }

  bool check_complete() {
    constexpr std::pair<Field, const char*> kRequired[] = {
        {Field::kDeviceId, "device_id"},
        {Field::kKeyId, "key_id_hex"},
        {Field::kFingerprint, "public_fingerprint_hex"},
        {Field::kCreatedAt, "created_at_ms"},
    };
    for (const auto& [field, name] : kRequired) {
      if (!seen_.contains(field)) {
        return fail(std::string("missing field `") + name + "`");
      }
    }
    return true;
  }

  bool fail(std::string message) {
    error_ = std::move(message);
    failed_at_ = offset_;
    return false;
  }

 public:
  std::optional<std::size_t> failed_at() const { return failed_at_; }

 private:
  const std::size_t& offset_;
  int depth_ = 0;
  std::optional<Field> field_;
  std::set<Field> seen_;
  DeviceIdentity record_;
  std::optional<std::string> error_;
  std::optional<std::size_t> failed_at_;
};

}  // namespace

std::string serialize_device_identity(const DeviceIdentity& identity) {
  nlohmann::ordered_json record;
  record["device_id"] = identity.device_id;
  record["key_id_hex"] = identity.key_id_hex;
  record["public_fingerprint_hex"] = identity.public_fingerprint_hex;
  record["created_at_ms"] = identity.created_at_ms;
  record["dpapi_protected"] = identity.dpapi_protected;
  return record.dump(2);
}

std::variant<DeviceIdentity, IdentityError> parse_device_identity(std::string_view text) {
  std::size_t offset = 0;
  IdentityReader reader(offset);
  TrackingIterator begin(text.data(), text.data(), &offset);
  TrackingIterator end(text.data() + text.size(), text.data(), nullptr);
  bool parsed = false;
  try {
    parsed = nlohmann::json::sax_parse(begin, end, &reader);
  } catch (const nlohmann::json::exception& error) {
    return IdentityError::Json(error.what());
  }
  if (parsed) return reader.record();
  std::string message = reader.error().value_or("unreadable JSON");
  // Syntax errors from the reader already carry their own position.
  if (auto at = reader.failed_at()) message += position(text, *at);
  return IdentityError::Json(message);
}

}  // namespace mirrant
