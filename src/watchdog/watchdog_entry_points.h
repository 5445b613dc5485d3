#pragma once

#include <boost/asio/awaitable.hpp>

namespace norvale {

/// The periodic watchdog task: spawned once, detached, on the service's runtime after the running
/// report; never completes by itself and is abandoned wherever it waits when the runtime goes.
boost::asio::awaitable<void> periodic_watchdog();

/// The pre-shutdown pass: one pass run by the control handler on a private single-threaded
/// runtime, under the handler's time limit.
boost::asio::awaitable<void> preshutdown_watchdog();

}  // namespace norvale
