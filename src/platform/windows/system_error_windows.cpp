/*
 * Turns a Win32 error code into readable UTF-8 text and reads the calling thread's last error.
 */
#include <windows.h>

#include <cwctype>
#include <string>

#include "platform/system_error.h"
#include "platform/windows/wide_text.h"

namespace norvale {

std::string system_error_text(std::uint32_t code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring message;
  // With no system message for the code, `message` stays empty and the result is only the suffix,
  // such as " (os error 12345)".
  if (length != 0 && buffer != nullptr) message.assign(buffer, length);
  if (buffer != nullptr) LocalFree(buffer);
  while (!message.empty() && std::iswspace(message.back())) message.pop_back();
  return from_wide(message) + " (os error " + std::to_string(code) + ")";
}

std::uint32_t last_system_error() {
  return GetLastError();
}

}  // namespace norvale
