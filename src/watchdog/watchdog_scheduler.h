#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>

#include "watchdog/log_sink.h"
#include "watchdog/residue_check.h"
#include "watchdog/trigger_kind.h"

namespace norvale {

/// How the scheduler waits; the product waits on a timer of the running runtime, tests in
/// virtual time.
class WatchdogTimer {
 public:
  virtual ~WatchdogTimer() = default;
  virtual boost::asio::awaitable<void> wait(std::chrono::seconds duration) = 0;
};

/// Decides when residue checks run and acts on their verdicts.
class WatchdogScheduler {
 public:
  WatchdogScheduler(ResidueCheck& check, WatchdogTimer& timer, LogSink& log);

  /// Never completes: a Startup pass after the first delay, then a Periodic pass each interval
  /// after the previous pass ended.
  boost::asio::awaitable<void> run_periodic();

  /// The pass made on pre-shutdown: refreshes the console user's Observation when the GUI holds
  /// its lock, then a Shutdown pass. Nothing in it waits, so a time limit set around it by the
  /// caller never cuts it short.
  boost::asio::awaitable<void> run_preshutdown();

  /// One check and what its verdict calls for: a cleanup, a log line, or a confirmation wait
  /// and a second check.
  boost::asio::awaitable<void> watchdog_pass(TriggerKind kind);

 private:
  ResidueCheck& check_;
  WatchdogTimer& timer_;
  LogSink& log_;
};

}  // namespace norvale
