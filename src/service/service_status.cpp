/*
 * Builds the status reports sent to the control manager, each for an own-process service. Running
 * accepts stop and pre-shutdown, stop pending accepts no controls and carries a wait hint, and
 * stopped carries the exit codes.
 */
#include "service/service_status.h"

namespace norvale {

ServiceExit service_specific_exit(ServiceSpecificExit code) {
  // The control manager reads the service-specific code only when the win32 code is
  // ERROR_SERVICE_SPECIFIC_ERROR.
  return {kErrorServiceSpecificError, static_cast<std::uint32_t>(code)};
}

ServiceStatus running_status() {
  ServiceStatus status;
  status.service_type = kServiceWin32OwnProcess;
  status.current_state = kServiceRunning;
  status.controls_accepted = kServiceAcceptStop | kServiceAcceptPreshutdown;
  return status;
}

ServiceStatus stop_pending_status() {
  ServiceStatus status;
  status.service_type = kServiceWin32OwnProcess;
  status.current_state = kServiceStopPending;
  status.wait_hint = kStopPendingWaitHintMs;
  return status;
}

ServiceStatus stopped_status(ServiceExit exit) {
  ServiceStatus status;
  status.service_type = kServiceWin32OwnProcess;
  status.current_state = kServiceStopped;
  status.win32_exit_code = exit.win32_exit_code;
  status.service_specific_exit_code = exit.service_specific_exit_code;
  return status;
}

}  // namespace norvale
