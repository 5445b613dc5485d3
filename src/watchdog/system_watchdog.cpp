// The watchdog bound to the real system: the console user, the registry, the GUI's files and
// port, the core supervisor, the helper log and the system clock.
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/console_user.h"
#include "platform/log_file.h"
#include "service/core_supervisor.h"
#include "watchdog/helper_log.h"
#include "watchdog/lock_probe.h"
#include "watchdog/marker_path.h"
#include "watchdog/observe.h"
#include "watchdog/port_probe.h"
#include "watchdog/watchdog_entry_points.h"
#include "watchdog/watchdog_scheduler.h"

namespace norvale {

namespace {

// Adapts ResidueInputs to the system by forwarding each override to the norvale free function of
// the same name, adding only the clock, log and observation table that observe needs.
class SystemResidueInputs final : public ResidueInputs {
 public:
  SystemResidueInputs(const Clock& clock, LogSink& log, ObservationTable& observations)
      : clock_(clock), log_(log), observations_(observations) {}

  std::optional<std::string> console_user_sid() override { return norvale::console_user_sid(); }
  LockProbeResult probe_gui_lock(const std::string& sid) override {
    return norvale::probe_gui_lock(sid);
  }
  void observe(const std::string& sid) override {
    norvale::observe(sid, clock_, log_, observations_);
  }
  RegistryResult<InternetSettingsSnapshot> read_internet_settings(const std::string& sid) override {
    return norvale::read_internet_settings(sid);
  }
  RegistryResult<void> disable_proxy(const std::string& sid) override {
    return norvale::disable_proxy(sid);
  }
  boost::asio::awaitable<bool> probe_port(std::string host, std::uint16_t port) override {
    return norvale::probe_port(std::move(host), port);
  }
  // Asks the process-wide core supervisor, not any member, whether the core still runs.
  bool core_still_running() override { return core_supervisor().core_still_running(); }
  // With no marker path available, nothing is deleted and nothing is reported.
  void delete_marker() override {
    if (std::optional<std::string> path = marker_path()) delete_file(*path);
  }

 private:
  const Clock& clock_;
  LogSink& log_;
  ObservationTable& observations_;
};

class RuntimeTimer final : public WatchdogTimer {
 public:
  // The timer is created on the executor of the calling coroutine, so the wait runs on whichever
  // runtime drives the pass.
  boost::asio::awaitable<void> wait(std::chrono::seconds duration) override {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
};

/// The process-wide watchdog; never destroyed, since a pass may still be abandoned in a
/// runtime that is being discarded as the process ends.
struct SystemWatchdog {
  // Declaration order matters here: inputs comes before check, and check and timer come before
  // scheduler, so every reference handed on during construction points to an already built member.
  SystemResidueInputs inputs{default_clock(), helper_log(), ObservationTable::instance()};
  ResidueCheck check{inputs, default_clock(), helper_log(), ObservationTable::instance(),
                     PendingConfirmation::instance()};
  RuntimeTimer timer;
  WatchdogScheduler scheduler{check, timer, helper_log()};
};

SystemWatchdog& system_watchdog() {
  // Allocated with new and never deleted, so the object outlives static destruction.
  // Function-local static initialisation builds it once, even when the first calls come from
  // several threads.
  static SystemWatchdog* const watchdog = new SystemWatchdog();
  return *watchdog;
}

}  // namespace

// Both entry points reach the same scheduler, so periodic and pre-shutdown passes share one check,
// observation table and pending confirmation.
boost::asio::awaitable<void> periodic_watchdog() {
  co_await system_watchdog().scheduler.run_periodic();
}

boost::asio::awaitable<void> preshutdown_watchdog() { co_await system_watchdog().scheduler.run_preshutdown(); }

}  // namespace norvale
