#include "service/request_guard.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace norvale {

namespace {

std::string lower(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

bool is_allowed_host_header(std::string_view host, unsigned short port) {
  const std::string value = lower(host);
  std::string_view name = value;
  const std::size_t colon = name.find(':');
  if (colon != std::string_view::npos) {
    // Port text must match exactly: for 47991, "localhost:047991" fails, as does a bare
    // "localhost:".
    if (name.substr(colon + 1) != std::to_string(port)) return false;
    name = name.substr(0, colon);
  }
  return name == "127.0.0.1" || name == "localhost";
}

bool is_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

/// Origin is "scheme://host[:port]"; "null" and anything else that is not a local page fails.
bool is_local_origin(std::string_view origin) {
  const std::size_t scheme_end = origin.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return false;
  std::string authority = lower(origin.substr(scheme_end + 3));
  if (authority.empty()) return false;
  if (authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    const std::string_view rest = std::string_view(authority).substr(close + 1);
    if (!rest.empty() && !(rest.front() == ':' && is_digits(rest.substr(1)))) return false;
    return authority.substr(0, close + 1) == "[::1]";
  }
  std::string host = authority;
  if (const std::size_t colon = authority.rfind(':'); colon != std::string::npos) {
    if (!is_digits(std::string_view(authority).substr(colon + 1))) return false;
    host = authority.substr(0, colon);
  }
  if (host == "localhost" || host == "127.0.0.1") return true;
  const std::string_view suffix = ".localhost";
  return host.size() > suffix.size() && host.ends_with(suffix) &&
         host.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-.") == std::string::npos;
}

}  // namespace

std::optional<std::string_view> refuse_foreign_request(std::optional<std::string_view> host,
                                                       std::optional<std::string_view> origin,
                                                       unsigned short port) {
  if (host && !is_allowed_host_header(*host, port))
    return "Forbidden: the request's host is not allowed";
  if (origin && !is_local_origin(*origin)) return "Forbidden: the request's origin is not allowed";
  return std::nullopt;
}

}  // namespace norvale
