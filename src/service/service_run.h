#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>

#include "platform/service_host.h"
#include "service/control_handler_state.h"
#include "service/control_server.h"
#include "service/stop_signal.h"

namespace norvale {

/// What the service does while it runs; the product's is `product_service_work()`, tests hand
/// in their own.
struct ServiceWork {
  /// Called once after the running report (the product pushes the startup marker).
  std::function<void()> announce_start;
  /// Spawned once, detached, on the service's runtime after the announcement.
  std::function<boost::asio::awaitable<void>()> periodic_task;
  /// Run by the pre-shutdown control before the service stops.
  PreshutdownPass preshutdown_pass;
  /// Serves until the signal fires and everything in progress is done, or fails at once.
  std::function<boost::asio::awaitable<std::optional<BindFailure>>(StopReceiver)> serve;
};

/// The product's work: startup marker, periodic watchdog, pre-shutdown watchdog pass, control API.
ServiceWork product_service_work();

/// The service run, on the service's runtime: registers the control handler, reports running,
/// announces the start, spawns the periodic task, serves until the stop signal, then reports
/// stopped. Ends without any further report when the registration or the running report fails.
/// When serving fails to bind, the failure text goes to standard error and the stopped report
/// carries ERROR_SERVICE_SPECIFIC_ERROR with `ServiceSpecificExit::kControlPortUnavailable`.
boost::asio::awaitable<void> service_run(ServiceControlManager& manager, ServiceWork work);

/// Creates the service's runtime (one worker thread per logical processor), runs the service run
/// on it and blocks until that completes, then discards the runtime, abandoning tasks still
/// pending there at their waits. Returns at once, reporting nothing, when the runtime cannot be
/// created.
void run_service(ServiceControlManager& manager, ServiceWork work);

/// The service main handed to the dispatcher: runs the product's service on the platform's
/// control manager. The arguments are copied and not used.
void service_main(std::vector<std::string> arguments);

/// The process entry: hands the main thread to the dispatcher. Returns the exit status: 0 once the
/// service has stopped; 1 after writing "Error: {}" to standard error when the dispatcher could
/// not be started.
int run_process_entry();

}  // namespace norvale
