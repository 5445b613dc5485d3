#pragma once

#include <cstdint>
#include <string_view>

#include "platform/service_host.h"

namespace norvale {

/// The one service this process holds.
inline constexpr std::string_view kServiceName = "NorvaleHelperService";

inline constexpr std::uint32_t kServiceWin32OwnProcess = 0x10;

inline constexpr std::uint32_t kServiceStopped = 1;
inline constexpr std::uint32_t kServiceStopPending = 3;
inline constexpr std::uint32_t kServiceRunning = 4;

inline constexpr std::uint32_t kServiceAcceptStop = 0x1;
inline constexpr std::uint32_t kServiceAcceptPreshutdown = 0x100;

inline constexpr std::uint32_t kServiceControlStop = 1;
inline constexpr std::uint32_t kServiceControlPause = 2;
inline constexpr std::uint32_t kServiceControlContinue = 3;
inline constexpr std::uint32_t kServiceControlInterrogate = 4;
inline constexpr std::uint32_t kServiceControlShutdown = 5;
inline constexpr std::uint32_t kServiceControlParamChange = 6;
inline constexpr std::uint32_t kServiceControlPowerEvent = 13;
inline constexpr std::uint32_t kServiceControlSessionChange = 14;
inline constexpr std::uint32_t kServiceControlPreshutdown = 15;

inline constexpr std::uint32_t kNoError = 0;
inline constexpr std::uint32_t kErrorCallNotImplemented = 120;
inline constexpr std::uint32_t kErrorServiceSpecificError = 1066;

/// The stop-pending report's wait hint.
inline constexpr std::uint32_t kStopPendingWaitHintMs = 5000;

/// How the service ended, as the stopped report tells the control manager.
struct ServiceExit {
  std::uint32_t win32_exit_code = kNoError;
  std::uint32_t service_specific_exit_code = 0;
};

/// The service's own exit codes, reported with ERROR_SERVICE_SPECIFIC_ERROR.
enum class ServiceSpecificExit : std::uint32_t {
  /// 127.0.0.1:47991 could not be bound (taken by another program, or a socket error).
  kControlPortUnavailable = 1,
};

/// The stopped report's exit for one of the service's own exit codes.
ServiceExit service_specific_exit(ServiceSpecificExit code);

/// Running: accepts stop and pre-shutdown.
ServiceStatus running_status();

/// Stop pending: accepts nothing, wait hint 5 seconds.
ServiceStatus stop_pending_status();

/// Stopped with `exit` (NO_ERROR for an orderly stop).
ServiceStatus stopped_status(ServiceExit exit = {});

}  // namespace norvale
