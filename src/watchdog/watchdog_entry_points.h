#pragma once

#include <boost/asio/awaitable.hpp>

namespace norvale {

/// The periodic watchdog task of the running service: never completes by itself; it ends when
/// its runtime is discarded.
boost::asio::awaitable<void> periodic_watchdog();

/// The last pass made on pre-shutdown, bounded to five seconds.
boost::asio::awaitable<void> preshutdown_watchdog();

}  // namespace norvale
