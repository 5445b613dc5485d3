/*
 * Reads an environment variable as UTF-8, telling an unset variable (none) from one set but empty.
 */
#include <windows.h>

#include "platform/environment.h"
#include "platform/windows/wide_text.h"

namespace norvale {

std::optional<std::string> environment_variable(const std::string& name) {
  const std::wstring wide_name = to_wide(name);
  SetLastError(ERROR_SUCCESS);
  DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(size, L'\0');
  DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
  if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  // Success gives the length without the terminator, below size (e.g. 5 of 6); anything else, such
  // as a value that grew meanwhile, gives empty.
  value.resize(length < size ? length : 0);
  return from_wide(value);
}

}  // namespace norvale
