#include <windows.h>

#include <atomic>

#include "platform/service_host.h"
#include "platform/windows/wide_text.h"

namespace norvale {

namespace {

/// What the control manager calls back with: the portable handler and its context.
struct HandlerBinding {
  ServiceControlHandler handler;
  std::shared_ptr<void> context;
};

DWORD WINAPI control_handler_entry(DWORD control, DWORD /*event_type*/, LPVOID /*event_data*/,
                                   LPVOID binding) {
  const auto& bound = *static_cast<const HandlerBinding*>(binding);
  return bound.handler(control, bound.context.get());
}

/// The handle needs no closing: it belongs to the control manager's bookkeeping.
class WindowsStatusHandle final : public ServiceStatusHandle {
 public:
  explicit WindowsStatusHandle(SERVICE_STATUS_HANDLE handle) : handle_(handle) {}

  bool set_status(const ServiceStatus& status) override {
    SERVICE_STATUS report{};
    report.dwServiceType = status.service_type;
    report.dwCurrentState = status.current_state;
    report.dwControlsAccepted = status.controls_accepted;
    report.dwWin32ExitCode = status.win32_exit_code;
    report.dwServiceSpecificExitCode = status.service_specific_exit_code;
    report.dwCheckPoint = status.check_point;
    report.dwWaitHint = status.wait_hint;
    return SetServiceStatus(handle_, &report) != FALSE;
  }

 private:
  const SERVICE_STATUS_HANDLE handle_;
};

class WindowsServiceControlManager final : public ServiceControlManager {
 public:
  std::unique_ptr<ServiceStatusHandle> register_control_handler(
      std::string_view name, ServiceControlHandler handler,
      std::shared_ptr<void> context) override {
    // Never freed once registered: the control manager may call the handler until the process
    // exits, and there is no way to unregister it.
    auto binding = std::make_unique<HandlerBinding>(HandlerBinding{handler, std::move(context)});
    const std::wstring wide_name = to_wide(name);
    const SERVICE_STATUS_HANDLE handle =
        RegisterServiceCtrlHandlerExW(wide_name.c_str(), &control_handler_entry, binding.get());
    if (handle == nullptr) return nullptr;
    binding.release();
    return std::make_unique<WindowsStatusHandle>(handle);
  }
};

/// The one service main of this process, handed from the dispatcher call to the thread the
/// control manager starts for the service.
std::atomic<ServiceMainFunction> registered_service_main{nullptr};

void WINAPI service_main_entry(DWORD argc, LPWSTR* argv) {
  std::vector<std::string> arguments;
  arguments.reserve(argc);
  for (DWORD i = 0; i < argc; ++i) arguments.push_back(from_wide(argv[i]));
  registered_service_main.load()(std::move(arguments));
}

}  // namespace

ServiceControlManager& service_control_manager() {
  static WindowsServiceControlManager manager;
  return manager;
}

std::optional<std::uint32_t> run_service_dispatcher(std::string_view name,
                                                    ServiceMainFunction service_main) {
  registered_service_main.store(service_main);
  std::wstring wide_name = to_wide(name);
  const SERVICE_TABLE_ENTRYW table[] = {
      {wide_name.data(), &service_main_entry},
      {nullptr, nullptr},
  };
  if (!StartServiceCtrlDispatcherW(table)) return GetLastError();
  return std::nullopt;
}

}  // namespace norvale
