// Sends one control code to an installed service through the service control manager, the way an
// administrator's tool would, and prints what came back:
//   norvale-service-control <service name> <control code>
//   "answered state={n}" (exit 0) or "refused error={n}" (exit 1).
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

/// A handle of the service control manager, closed when done.
class ScHandle {
 public:
  explicit ScHandle(SC_HANDLE handle) : handle_(handle) {}
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  ~ScHandle() {
    if (handle_ != nullptr) CloseServiceHandle(handle_);
  }
  SC_HANDLE get() const { return handle_; }

 private:
  SC_HANDLE handle_;
};

int refused(DWORD error) {
  std::printf("refused error=%lu\n", static_cast<unsigned long>(error));
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: norvale-service-control <service name> <control code>\n");
    return 2;
  }
  const DWORD control = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10));
  ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (manager.get() == nullptr) return refused(GetLastError());
  ScHandle service(OpenServiceW(manager.get(), argv[1],
                                SERVICE_QUERY_STATUS | SERVICE_STOP | SERVICE_PAUSE_CONTINUE |
                                    SERVICE_INTERROGATE | SERVICE_USER_DEFINED_CONTROL));
  if (service.get() == nullptr) return refused(GetLastError());
  SERVICE_STATUS status{};
  if (!ControlService(service.get(), control, &status)) return refused(GetLastError());
  std::printf("answered state=%lu\n", static_cast<unsigned long>(status.dwCurrentState));
  return 0;
}
