#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norvale {

/// The GUI's ownership marker document as read from disk, before any check of its values. Every
/// key is optional; a key written as null reads as absent.
struct RawMarker {
  std::optional<std::int64_t> schema_version;
  std::optional<std::string> host;
  std::optional<std::int64_t> port;
  std::optional<std::string> proxy_server;
  std::optional<std::string> set_at;
  std::optional<std::int64_t> pid;
};

/// Reads the marker strictly: one JSON object with only JSON white space around it and no
/// byte-order mark; none when a key of that object occurs twice, a known key has the wrong type,
/// or a known key holds an integer written with a fraction or exponent or outside the signed
/// 64-bit range.
/// Unknown keys are ignored whatever JSON value they hold, except a number too large for a
/// double, which the JSON reader refuses outright.
std::optional<RawMarker> parse_raw_marker(std::string_view text);

}  // namespace norvale
