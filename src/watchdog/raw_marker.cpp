#include "watchdog/raw_marker.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <set>

namespace norvale {

namespace {

/// Collects the six known keys from the event stream and refuses anything the marker format
/// does not allow. Values of unknown keys, however deeply nested, are skipped.
class MarkerReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  RawMarker marker;

  bool null() override {
    return scalar([](Field) { return true; });
  }
  bool boolean(bool) override {
    return scalar([](Field field) { return field == Field::kNone; });
  }
  bool number_integer(number_integer_t value) override { return integer(value); }
  bool number_unsigned(number_unsigned_t value) override {
    // Above the signed range the number is refused for a known key and ignored elsewhere.
    if (value > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
      return scalar([](Field field) { return field == Field::kNone; });
    }
    return integer(static_cast<std::int64_t>(value));
  }
  bool number_float(number_float_t, const string_t&) override {
    return scalar([](Field field) { return field == Field::kNone; });
  }
  bool string(string_t& value) override {
    return scalar([&](Field field) {
      switch (field) {
        case Field::kHost:
          marker.host = std::move(value);
          return true;
        case Field::kProxyServer:
          marker.proxy_server = std::move(value);
          return true;
        case Field::kSetAt:
          marker.set_at = std::move(value);
          return true;
        case Field::kNone:
          return true;
        default:
          return false;
      }
    });
  }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return open_container(true); }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override { return open_container(false); }
  bool end_array() override {
    --depth_;
    return true;
  }

  bool key(string_t& name) override {
    if (depth_ != 1) return true;
    if (!seen_.insert(name).second) return false;
    current_ = field_named(name);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  enum class Field { kNone, kSchemaVersion, kHost, kPort, kProxyServer, kSetAt, kPid };

  static Field field_named(const std::string& name) {
    if (name == "schema_version") return Field::kSchemaVersion;
    if (name == "host") return Field::kHost;
    if (name == "port") return Field::kPort;
    if (name == "proxy_server") return Field::kProxyServer;
    if (name == "set_at") return Field::kSetAt;
    if (name == "pid") return Field::kPid;
    return Field::kNone;
  }

  /// A scalar at the document's top level is refused; inside the marker object it is handed to
  /// `accept` with the key it belongs to; deeper down it belongs to an unknown key's value.
  template <typename Accept>
  bool scalar(Accept accept) {
    if (depth_ == 0) return false;
    if (depth_ > 1) return true;
    return accept(current_);
  }

  bool integer(std::int64_t value) {
    return scalar([&](Field field) {
      switch (field) {
        case Field::kSchemaVersion:
          marker.schema_version = value;
          return true;
        case Field::kPort:
          marker.port = value;
          return true;
        case Field::kPid:
          marker.pid = value;
          return true;
        case Field::kNone:
          return true;
        default:
          return false;
      }
    });
  }

  bool open_container(bool is_object) {
    if (depth_ == 0 && !is_object) return false;
    if (depth_ == 1 && current_ != Field::kNone) return false;
    ++depth_;
    return true;
  }

  std::size_t depth_ = 0;
  Field current_ = Field::kNone;
  std::set<std::string> seen_;
};

}  // namespace

std::optional<RawMarker> parse_raw_marker(std::string_view text) {
  // The JSON reader would skip a byte-order mark silently; the marker format forbids one.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // It would also take a NUL byte for the end of the text and pass whatever follows; JSON has
  // no place for one.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  MarkerReader reader;
  try {
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &reader)) return std::nullopt;
  } catch (...) {
    // The reader reports through its return value; anything thrown (memory) is unreadable too.
    return std::nullopt;
  }
  return std::move(reader.marker);
}

}  // namespace norvale
