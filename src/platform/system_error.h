#pragma once

#include <cstdint>
#include <string>

namespace norvale {

/// The system's own message for an error code (Win32 on Windows, errno elsewhere), trailing
/// white space removed, followed by " (os error {code})".
std::string system_error_text(std::uint32_t code);

/// The calling thread's last system error code (GetLastError on Windows, errno elsewhere).
std::uint32_t last_system_error();

}  // namespace norvale
