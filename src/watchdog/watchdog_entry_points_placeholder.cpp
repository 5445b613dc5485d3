#include "watchdog/watchdog_entry_points.h"

namespace norvale {

// Stand-ins until the scheduler is wired in: the service host spawns and awaits these already.
boost::asio::awaitable<void> periodic_watchdog() {
  co_return;
}

boost::asio::awaitable<void> preshutdown_watchdog() {
  co_return;
}

}  // namespace norvale
