/*
 * Holds a file open until the object is destroyed. On Windows a helper child opens the file and
 * reports over a pipe whether that succeeded. It keeps the file until its standard input ends, so
 * the destructor closes that pipe and then waits up to ten seconds for the child to exit.
 * Elsewhere this process opens the file itself and locks it with flock, exclusively or shared
 * according to the sharing asked for.
 */
#include "support/held_file.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/windows/wide_text.h"
#include "support/tool_path.h"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace norvale::test {

#ifdef _WIN32

namespace {

void close_handle(HANDLE handle) {
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

}  // namespace

HeldFile::HeldFile(const std::string& path, Access access, Sharing sharing) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE child_input = nullptr;
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  HANDLE child_output = nullptr;
  if (!CreatePipe(&child_input, &input, &inherit, 0)) return;
  if (!CreatePipe(&output, &child_output, &inherit, 0)) {
    close_handle(child_input);
    close_handle(input);
    return;
  }
  // Only the child's ends stay inheritable; were the child to inherit our write end, its input
  // would never end when we close ours.
  SetHandleInformation(input, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(output, HANDLE_FLAG_INHERIT, 0);
  input_ = input;

  std::wstring command = L"\"" + to_wide(tool_path("norvale-file-holder")) + L"\" \"" +
                         to_wide(path) + L"\" " +
                         (access == Access::Read ? L"read" : L"readwrite") + L" " +
                         (sharing == Sharing::None ? L"none" : L"all");
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = child_input;
  startup.hStdOutput = child_output;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  const bool started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &info) != 0;
  // The child has its own copies now; closing ours lets the read below end if the child exits
  // without answering.
  close_handle(child_input);
  close_handle(child_output);
  if (started) {
    process_ = info.hProcess;
    close_handle(info.hThread);
    // The child says "held" once the file is open, or "failed {code}".
    std::string line;
    char c = 0;
    DWORD read = 0;
    while (ReadFile(output, &c, 1, &read, nullptr) && read == 1 && c != '\n') line += c;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    held_ = line == "held";
  }
  close_handle(output);
}

HeldFile::~HeldFile() {
  close_handle(input_);  // the child closes the file and exits when its input ends
  if (process_ != nullptr) {
    WaitForSingleObject(process_, 10000);
    close_handle(process_);
  }
}

#else

HeldFile::HeldFile(const std::string& path, Access access, Sharing sharing) {
  fd_ = open(path.c_str(), (access == Access::Read ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  // Without LOCK_NB the flock call waits while another open description holds a conflicting lock.
  held_ = fd_ >= 0 && flock(fd_, sharing == Sharing::None ? LOCK_EX : LOCK_SH) == 0;
}

HeldFile::~HeldFile() {
  if (fd_ >= 0) close(fd_);
}

#endif

}  // namespace norvale::test
