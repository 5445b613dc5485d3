#include "watchdog/proxy_text.h"

#include <array>
#include <limits>

#include "watchdog/decimal_text.h"
#include "watchdog/utf8.h"

namespace norvale {

namespace {

/// The characters with the Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

/// Removes white space from both ends. Bytes that are not well-formed UTF-8 count as ordinary
/// characters, so they are never trimmed.
std::string_view trim(std::string_view text) {
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Step step = decode_utf8_at(text, at);
    if (!is_white_space(step.code_point)) {
      if (begin == text.size()) begin = at;
      end = at + step.length;
    }
    at += step.length;
  }
  if (begin == text.size()) return {};
  return text.substr(begin, end - begin);
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  const std::optional<std::uint64_t> value =
      parse_decimal(text, std::numeric_limits<std::uint16_t>::max());
  if (!value || *value == 0) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

constexpr std::array<std::string_view, 4> kSchemePrefixes = {"http://", "https://", "socks5://",
                                                             "socks://"};

/// Full Unicode lower-casing, as far as it matters for comparing with ASCII texts: the only
/// non-ASCII character whose lower case is made of ASCII characters alone is U+212A KELVIN
/// SIGN ('k'). Any other non-ASCII character keeps a non-ASCII character in its lower case and
/// so can never match; none is returned then.
std::optional<std::string> lower_case_ascii(std::string_view text) {
  std::string lowered;
  lowered.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Step step = decode_utf8_at(text, at);
    at += step.length;
    const char32_t c = step.code_point;
    if (c >= 'A' && c <= 'Z') {
      lowered.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (c < 0x80) {
      lowered.push_back(static_cast<char>(c));
    } else if (c == 0x212A) {
      lowered.push_back('k');
    } else {
      return std::nullopt;
    }
  }
  return lowered;
}

bool is_loopback_ipv4(std::string_view text) {
  if (!text.starts_with("127.")) return false;
  int pieces = 0;
  while (true) {
    const std::size_t dot = text.find('.');
    if (++pieces > 4 || !parse_decimal(text.substr(0, dot), 255)) return false;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return pieces == 4;
}

}  // namespace

std::optional<ProxyEntry> parse_proxy_entry(std::string_view text) {
  std::string_view rest = trim(text);
  for (const std::string_view prefix : kSchemePrefixes) {
    if (rest.starts_with(prefix)) {
      rest.remove_prefix(prefix.size());
      break;
    }
  }

  std::string_view host;
  std::string_view port_text;
  if (rest.starts_with('[')) {
    const std::size_t close = rest.find(']', 1);
    if (close == std::string_view::npos) return std::nullopt;
    host = rest.substr(1, close - 1);
    if (close + 1 >= rest.size() || rest[close + 1] != ':') return std::nullopt;
    port_text = rest.substr(close + 2);
  } else {
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = trim(rest.substr(0, colon));
    port_text = trim(rest.substr(colon + 1));
    if (host.empty()) return std::nullopt;
  }

  const std::optional<std::uint16_t> port = parse_port(port_text);
  if (!port) return std::nullopt;
  return ProxyEntry{std::string(host), *port};
}

std::vector<ProxyEntry> parse_proxy_server(std::string_view text) {
  const std::string_view trimmed = trim(text);
  if (trimmed.empty()) return {};
  if (trimmed.find('=') == std::string_view::npos) {
    std::optional<ProxyEntry> entry = parse_proxy_entry(trimmed);
    if (!entry) return {};
    return {std::move(*entry)};
  }

  std::vector<ProxyEntry> entries;
  // Every ';' and every white space character ends a piece; the text's end ends the last one.
  std::size_t piece_begin = 0;
  for (std::size_t at = 0; at <= trimmed.size();) {
    std::size_t separator_length = 0;
    if (at == trimmed.size()) {
      separator_length = 1;
    } else if (trimmed[at] == ';') {
      separator_length = 1;
    } else {
      const Utf8Step step = decode_utf8_at(trimmed, at);
      if (is_white_space(step.code_point)) separator_length = step.length;
    }
    if (separator_length == 0) {
      at += decode_utf8_at(trimmed, at).length;
      continue;
    }

    const std::string_view piece = trimmed.substr(piece_begin, at - piece_begin);
    if (!piece.empty()) {
      const std::size_t equals = piece.find('=');
      if (equals == std::string_view::npos) return {};
      std::optional<ProxyEntry> entry = parse_proxy_entry(piece.substr(equals + 1));
      if (!entry) return {};
      entries.push_back(std::move(*entry));
    }
    at += separator_length;
    piece_begin = at;
  }
  return entries;
}

bool is_loopback_host(std::string_view host) {
  const std::optional<std::string> lowered = lower_case_ascii(host);
  if (!lowered) return false;
  if (*lowered == "localhost" || *lowered == "loopback" || *lowered == "::1" ||
      *lowered == "0:0:0:0:0:0:0:1") {
    return true;
  }
  return is_loopback_ipv4(*lowered);
}

}  // namespace norvale
