#pragma once

#include <boost/asio/thread_pool.hpp>

namespace norvale {

/// Threads for work that blocks (name resolution), kept off the threads that drive the
/// asynchronous tasks. Created on first use and never destroyed, so work still running when a
/// runtime is discarded has somewhere to finish.
boost::asio::thread_pool& blocking_pool();

}  // namespace norvale
