#include <windows.h>

#include <memory>
#include <utility>
#include <vector>

#include "platform/core_process.h"
#include "platform/windows/unique_handle.h"
#include "platform/windows/wide_text.h"

namespace norvale {

namespace {

/// An inheritable duplicate of one of this process's standard handles, so that the child gets
/// the very same stream; none when this process has no such stream (a service normally has none).
UniqueHandle inheritable_standard_handle(DWORD which) {
  HANDLE current = GetStdHandle(which);
  if (current == nullptr || current == INVALID_HANDLE_VALUE) return {};
  HANDLE duplicate = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), current, GetCurrentProcess(), &duplicate, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    return {};
  }
  return UniqueHandle(duplicate);
}

/// A thread attribute list naming the only handles a new process inherits, so that no other
/// inheritable handle of this process (another core's pipe, say) leaks into it.
class InheritedHandleList {
 public:
  explicit InheritedHandleList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {}
  InheritedHandleList(const InheritedHandleList&) = delete;
  InheritedHandleList& operator=(const InheritedHandleList&) = delete;
  ~InheritedHandleList() {
    if (initialized_) DeleteProcThreadAttributeList(list());
  }

  /// Builds the list; false with the system's last error set when that fails.
  bool build() {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_ = std::make_unique<char[]>(size);
    if (!InitializeProcThreadAttributeList(list(), 1, 0, &size)) return false;
    initialized_ = true;
    return UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr) != FALSE;
  }

  LPPROC_THREAD_ATTRIBUTE_LIST list() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
  }

 private:
  std::vector<HANDLE> handles_;
  std::unique_ptr<char[]> storage_;
  bool initialized_ = false;
};

}  // namespace

CoreProcess::CoreProcess(CoreProcess&& other) noexcept
    : process_(std::exchange(other.process_, nullptr)),
      thread_(std::exchange(other.thread_, nullptr)),
      id_(other.id_) {}

CoreProcess& CoreProcess::operator=(CoreProcess&& other) noexcept {
  if (this != &other) {
    UniqueHandle(process_).reset();
    UniqueHandle(thread_).reset();
    process_ = std::exchange(other.process_, nullptr);
    thread_ = std::exchange(other.thread_, nullptr);
    id_ = other.id_;
  }
  return *this;
}

CoreProcess::~CoreProcess() {
  UniqueHandle(process_).reset();
  UniqueHandle(thread_).reset();
}

std::uint32_t CoreProcess::id() const {
  return id_;
}

void CoreProcess::terminate() {
  if (process_ != nullptr) TerminateProcess(process_, 1);
}

void CoreProcess::wait() {
  if (process_ == nullptr) return;
  WaitForSingleObject(process_, INFINITE);
  DWORD exit_code = 0;
  GetExitCodeProcess(process_, &exit_code);
}

bool CoreProcess::has_exited() {
  if (process_ == nullptr) return false;
  if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) return false;
  DWORD exit_code = 0;
  return GetExitCodeProcess(process_, &exit_code) != FALSE;
}

CoreLaunchResult launch_core(const ReadLockedFile& image, const CoreCommand& command) {
  // The image stays open, shared for reading only, until the process exists; the system opens
  // it again to map it, which that sharing allows.
  (void)image;

  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  attributes.bInheritHandle = FALSE;
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &attributes, 0)) return GetLastError();
  UniqueHandle error_read(read_end);
  UniqueHandle error_write(write_end);
  if (!SetHandleInformation(error_write.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
    return GetLastError();
  }

  UniqueHandle input = inheritable_standard_handle(STD_INPUT_HANDLE);
  UniqueHandle output = inheritable_standard_handle(STD_OUTPUT_HANDLE);
  std::vector<HANDLE> inherited{error_write.get()};
  if (input.valid()) inherited.push_back(input.get());
  if (output.valid()) inherited.push_back(output.get());
  InheritedHandleList handle_list(std::move(inherited));
  if (!handle_list.build()) return GetLastError();

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = output.get();
  startup.StartupInfo.hStdError = error_write.get();
  startup.lpAttributeList = handle_list.list();

  const std::wstring application = to_wide(command.path);
  std::wstring command_line = to_wide(command.command_line);
  PROCESS_INFORMATION created{};
  // The extended start-up information is only how the handle list is passed.
  const BOOL started = CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr,
                                      TRUE, EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                      &startup.StartupInfo, &created);
  const DWORD error = started ? ERROR_SUCCESS : GetLastError();
  // This process's copy of the write end must go, so that the read end sees the end of the stream.
  error_write.reset();
  if (!started) return error;
  return CoreLaunch{CoreProcess(created.hProcess, created.hThread, created.dwProcessId),
                    PipeReadEnd(error_read.release())};
}

}  // namespace norvale
