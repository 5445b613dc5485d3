#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvale {

/// One proxy address found in a ProxyServer text.
struct ProxyEntry {
  /// The host as written, without the brackets of an IPv6 literal; never lower-cased.
  std::string host;
  /// 1 to 65535.
  std::uint16_t port = 0;

  friend bool operator==(const ProxyEntry&, const ProxyEntry&) = default;
};

/// Reads a ProxyServer value, either a single address or the per-protocol form
/// ("http=host:port;https=host:port"), into its entries in text order. One unusable piece spoils
/// the whole text: the result is then empty, as it is for an empty or blank text.
std::vector<ProxyEntry> parse_proxy_server(std::string_view text);

/// Reads one address ("host:port", "[v6]:port", optionally after an http://, https://, socks5://
/// or socks:// prefix); none when it has no usable host and port.
std::optional<ProxyEntry> parse_proxy_entry(std::string_view text);

/// Whether a host text names the loopback interface: localhost, loopback, ::1,
/// 0:0:0:0:0:0:0:1 in any letter case, or a dotted 127.x.y.z address.
bool is_loopback_host(std::string_view host);

}  // namespace norvale
