#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvale {

/// One status report as the service control manager receives it (the fields of a Windows
/// SERVICE_STATUS, in their order).
struct ServiceStatus {
  std::uint32_t service_type = 0;
  std::uint32_t current_state = 0;
  std::uint32_t controls_accepted = 0;
  std::uint32_t win32_exit_code = 0;
  std::uint32_t service_specific_exit_code = 0;
  std::uint32_t check_point = 0;
  std::uint32_t wait_hint = 0;

  friend bool operator==(const ServiceStatus&, const ServiceStatus&) = default;
};

/// The status handle that the control manager gives for a registered service: where the service
/// reports its state. Safe for concurrent use (reports come from the service run and from the
/// control handler).
class ServiceStatusHandle {
 public:
  ServiceStatusHandle() = default;
  ServiceStatusHandle(const ServiceStatusHandle&) = delete;
  ServiceStatusHandle& operator=(const ServiceStatusHandle&) = delete;
  virtual ~ServiceStatusHandle() = default;

  /// Sends one report; false when the control manager refused it.
  virtual bool set_status(const ServiceStatus& status) = 0;
};

/// A control handler: gets the control code and the context given at registration, answers a
/// Win32 result code. The event type and data that come with some controls are not passed on.
using ServiceControlHandler = std::uint32_t (*)(std::uint32_t control, void* context);

/// A service main: gets the service's start arguments, in UTF-8.
using ServiceMainFunction = void (*)(std::vector<std::string> arguments);

/// The service control manager as one service sees it. Safe for concurrent use.
class ServiceControlManager {
 public:
  ServiceControlManager() = default;
  ServiceControlManager(const ServiceControlManager&) = delete;
  ServiceControlManager& operator=(const ServiceControlManager&) = delete;
  virtual ~ServiceControlManager() = default;

  /// Registers `handler` for the service `name`; from then on every control for the service is
  /// answered by calling it with `context.get()`, possibly until the process exits, so the
  /// control manager keeps `context` alive for as long. Returns the status handle, or none when
  /// the control manager refused the registration.
  virtual std::unique_ptr<ServiceStatusHandle> register_control_handler(
      std::string_view name, ServiceControlHandler handler, std::shared_ptr<void> context) = 0;
};

/// The platform's control manager: on Windows the system's, elsewhere the stand-in host's.
ServiceControlManager& service_control_manager();

/// Hands the calling thread to the control manager's dispatcher, for a process that holds the one
/// service `name`; the control manager runs `service_main` on a thread of its own and delivers
/// controls on the calling thread. Returns none once the service has reported stopped; returns
/// the system error code at once when the dispatcher cannot be started (on Windows 1063 when the
/// process was not started by the control manager).
///
/// Elsewhere than on Windows a stand-in plays the control manager: it starts the service at
/// once, turns SIGTERM and SIGINT into the stop control and SIGUSR1 into the pre-shutdown
/// control (delivered only while the last report accepts them), and also returns when the service
/// main returns without having reported stopped. It waits for the service main to return before
/// returning itself.
std::optional<std::uint32_t> run_service_dispatcher(std::string_view name,
                                                    ServiceMainFunction service_main);

}  // namespace norvale
