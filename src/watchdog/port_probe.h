#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace norvale {

/// The whole port probe, name resolution included, ends within this time.
inline constexpr std::chrono::milliseconds kPortProbeLimit{100};

/// The address text the port probe resolves: "[host]:port" when the host contains a colon (an
/// IPv6 literal), "host:port" otherwise.
std::string probe_address_text(std::string_view host, std::uint16_t port);

/// Whether anything accepts a TCP connection on the host and port within `kPortProbeLimit`.
/// Numeric addresses are used directly; names are resolved on the blocking pool. Every resolved
/// address is tried in order; the first connection is closed at once, nothing is sent. Refused,
/// unreachable, unresolvable, too slow and cancelled all answer no; never throws. Probes share
/// no state and may run at the same time on any executor.
boost::asio::awaitable<bool> probe_port(std::string host, std::uint16_t port);

/// The connection step of the port probe: tries the addresses in order until one accepts or the
/// deadline passes; an attempt cut off by the deadline counts as no. Never throws.
boost::asio::awaitable<bool> connect_any_of(std::vector<boost::asio::ip::tcp::endpoint> endpoints,
                                            std::chrono::steady_clock::time_point deadline);

}  // namespace norvale
