#include "watchdog/port_probe.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "watchdog/blocking_pool.h"

namespace norvale {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto kAwaitTuple = asio::as_tuple(asio::use_awaitable);

// How often the probe looks whether the resolution has finished. It looks rather than being
// woken, because a wake-up would have to be posted from the pool into a runtime that may be in
// the middle of being discarded.
constexpr std::chrono::milliseconds kLookupPollInterval{1};

/// A name resolution on the blocking pool. The pool thread only ever touches this record, never
/// the runtime the probe runs on: that runtime may be discarded while a slow resolution is
/// still going, and the record outlives both sides through shared ownership.
struct Lookup {
  std::mutex mutex;
  bool done = false;
  std::vector<tcp::endpoint> endpoints;
};

std::shared_ptr<Lookup> start_lookup(std::string host, std::string service) {
  auto lookup = std::make_shared<Lookup>();
  asio::post(blocking_pool(), [lookup, host = std::move(host), service = std::move(service)] {
    std::vector<tcp::endpoint> endpoints;
    try {
      tcp::resolver resolver(blocking_pool());
      boost::system::error_code error;
      const auto results = resolver.resolve(host, service, tcp::resolver::numeric_service, error);
      if (!error) {
        for (const auto& entry : results) endpoints.push_back(entry.endpoint());
      }
    } catch (...) {
      endpoints.clear();
    }
    const std::lock_guard lock(lookup->mutex);
    lookup->endpoints = std::move(endpoints);
    lookup->done = true;
  });
  return lookup;
}

/// The host and port parts of an address text: split at the last colon, brackets removed.
struct AddressParts {
  std::string host;
  std::string service;
  bool bracketed = false;
};

AddressParts split_address_text(const std::string& text) {
  const std::size_t colon = text.rfind(':');
  AddressParts parts{text.substr(0, colon), text.substr(colon + 1)};
  if (parts.host.size() >= 2 && parts.host.front() == '[' && parts.host.back() == ']') {
    parts.host = parts.host.substr(1, parts.host.size() - 2);
    parts.bracketed = true;
  }
  return parts;
}

std::optional<asio::ip::address> numeric_address(const AddressParts& parts) {
  boost::system::error_code error;
  if (parts.bracketed) {
    const asio::ip::address_v6 address = asio::ip::make_address_v6(parts.host, error);
    if (!error) return asio::ip::address(address);
  } else {
    const asio::ip::address_v4 address = asio::ip::make_address_v4(parts.host, error);
    if (!error) return asio::ip::address(address);
  }
  return std::nullopt;
}

/// The addresses to try, or none when resolution failed or the deadline passed first.
asio::awaitable<std::vector<tcp::endpoint>> resolve_until(
    AddressParts parts, std::uint16_t port, std::chrono::steady_clock::time_point deadline) {
  if (const std::optional<asio::ip::address> address = numeric_address(parts)) {
    co_return std::vector<tcp::endpoint>{tcp::endpoint(*address, port)};
  }
  const std::shared_ptr<Lookup> lookup = start_lookup(parts.host, parts.service);
  asio::steady_timer tick(co_await asio::this_coro::executor);
  for (;;) {
    {
      const std::lock_guard lock(lookup->mutex);
      if (lookup->done) co_return std::move(lookup->endpoints);
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) co_return std::vector<tcp::endpoint>{};
    tick.expires_at(std::min(now + kLookupPollInterval, deadline));
    const auto [error] = co_await tick.async_wait(kAwaitTuple);
    if (error) co_return std::vector<tcp::endpoint>{};
  }
}

}  // namespace

std::string probe_address_text(std::string_view host, std::uint16_t port) {
  std::string text;
  if (host.find(':') != std::string_view::npos) {
    text.append("[").append(host).append("]");
  } else {
    text.append(host);
  }
  return text.append(":").append(std::to_string(port));
}

asio::awaitable<bool> connect_any_of(std::vector<tcp::endpoint> endpoints,
                                     std::chrono::steady_clock::time_point deadline) {
  try {
    const auto executor = co_await asio::this_coro::executor;
    for (const tcp::endpoint& endpoint : endpoints) {
      if (std::chrono::steady_clock::now() >= deadline) break;
      tcp::socket socket(executor);
      boost::system::error_code error;
      socket.open(endpoint.protocol(), error);
      if (error) continue;
      asio::steady_timer timer(executor, deadline);
      const auto outcome =
          co_await (socket.async_connect(endpoint, kAwaitTuple) || timer.async_wait(kAwaitTuple));
      // The deadline won: the connect was cancelled, and the socket closes on leaving.
      if (outcome.index() == 1) co_return false;
      const auto [connect_error] = std::get<0>(outcome);
      if (!connect_error) {
        socket.close(error);
        co_return true;
      }
    }
  } catch (...) {
    // Cancelled from outside: nothing answered.
  }
  co_return false;
}

asio::awaitable<bool> probe_port(std::string host, std::uint16_t port) {
  try {
    const auto deadline = std::chrono::steady_clock::now() + kPortProbeLimit;
    const AddressParts parts = split_address_text(probe_address_text(host, port));
    std::vector<tcp::endpoint> endpoints = co_await resolve_until(parts, port, deadline);
    co_return co_await connect_any_of(std::move(endpoints), deadline);
  } catch (...) {
    // A cancelled probe or a failed allocation: nothing answered.
  }
  co_return false;
}

}  // namespace norvale
