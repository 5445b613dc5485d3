#include <windows.h>

#include <limits>

#include "platform/standard_error.h"

namespace norvale {

void write_standard_error(std::string_view text) {
  // Under the Service Control Manager no standard error is attached; the echo then goes nowhere.
  HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  while (!text.empty()) {
    const DWORD chunk = text.size() > std::numeric_limits<DWORD>::max()
                            ? std::numeric_limits<DWORD>::max()
                            : static_cast<DWORD>(text.size());
    DWORD written = 0;
    if (!WriteFile(handle, text.data(), chunk, &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

}  // namespace norvale
