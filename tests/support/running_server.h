#pragma once

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service/control_server.h"
#include "service/stop_signal.h"

namespace norvale::test {

/// The control server on an ephemeral loopback port, on a runtime of two worker threads; stopped
/// and drained when discarded. Throws when it has not started listening within 30 seconds.
class RunningServer {
 public:
  explicit RunningServer(ControlActions& actions);
  ~RunningServer();
  RunningServer(const RunningServer&) = delete;
  RunningServer& operator=(const RunningServer&) = delete;

  unsigned short port() const { return port_; }
  void stop();
  /// Whether the server finished draining within `limit`.
  bool finished_within(std::chrono::milliseconds limit);

 private:
  /// Why the server ended before it listened, for the constructor's exception.
  std::string describe_early_end();

  boost::asio::io_context io_;
  std::optional<StopSender> stop_;
  std::future<std::optional<BindFailure>> done_;
  std::vector<std::thread> threads_;
  unsigned short port_ = 0;
};

}  // namespace norvale::test
