#include "watchdog/blocking_pool.h"

namespace norvale {

namespace {

// A resolution can block for seconds; a few threads keep one slow name from delaying the next.
constexpr std::size_t kBlockingThreads = 4;

}  // namespace

boost::asio::thread_pool& blocking_pool() {
  static auto* pool = new boost::asio::thread_pool(kBlockingThreads);
  return *pool;
}

}  // namespace norvale
