/*
 * Wraps Win32 registry calls. RegistryKey owns an HKEY, `open_user_key` opens a subkey under
 * HKEY_USERS, `read_raw_value` fetches a value's bytes and type, and `write_dword_value` stores a
 * 32-bit number. `notify_internet_settings_changed` tells WinINet to take up changed settings.
 * Failures come back as RegistryError carrying the Win32 status code.
 */
#include <windows.h>
#include <wininet.h>

#include <algorithm>

#include "platform/registry.h"
#include "platform/windows/wide_text.h"

namespace norvale {

namespace {

// First guess at a value's size in bytes; `read_raw_value` grows the buffer when a value is
// larger.
constexpr DWORD kInitialValueBuffer = 2048;

HKEY as_hkey(void* handle) {
  return static_cast<HKEY>(handle);
}

}  // namespace

RegistryKey::RegistryKey(RegistryKey&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) RegCloseKey(as_hkey(handle_));
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

RegistryKey::~RegistryKey() {
  if (handle_ != nullptr) RegCloseKey(as_hkey(handle_));
}

RegistryResult<RegistryKey> open_user_key(const std::string& subkey, std::uint32_t access) {
  HKEY handle = nullptr;
  const LSTATUS status =
      RegOpenKeyExW(HKEY_USERS, to_wide(subkey).c_str(), 0, static_cast<REGSAM>(access), &handle);
  if (status != ERROR_SUCCESS) return RegistryError{static_cast<std::uint32_t>(status)};
  return RegistryKey(handle);
}

RegistryResult<RegistryValue> read_raw_value(const RegistryKey& key, const std::string& name) {
  const std::wstring wide_name = to_wide(name);
  std::vector<std::uint8_t> buffer(kInitialValueBuffer);
  for (;;) {
    DWORD type = 0;
    // On entry `size` is the buffer's capacity; on return it holds the value's length, or the
    // length needed when the buffer is too small.
    DWORD size = static_cast<DWORD>(buffer.size());
    const LSTATUS status = RegQueryValueExW(as_hkey(key.handle_), wide_name.c_str(), nullptr, &type,
                                            buffer.data(), &size);
    if (status == ERROR_MORE_DATA) {
      // A value that grew between two queries can report a size no larger than ours; grow anyway
      // so the loop always makes progress.
      buffer.resize(std::max<std::size_t>(size, buffer.size() * 2));
      continue;
    }
    if (status != ERROR_SUCCESS) return RegistryError{static_cast<std::uint32_t>(status)};
    // Any type number above kRegQword is refused as a bad file type, even though the bytes were
    // read.
    if (type > kRegQword) return RegistryError{kErrorBadFileType};
    // Trims the buffer to the bytes the query filled; the min keeps a reported size that is too
    // large from growing the buffer.
    buffer.resize(std::min<std::size_t>(size, buffer.size()));
    return RegistryValue{std::move(buffer), type};
  }
}

RegistryResult<void> write_dword_value(const RegistryKey& key, const std::string& name,
                                       std::uint32_t value) {
  // The value is laid out byte by byte, least significant first, as REG_DWORD stores it, whatever
  // the host's own byte order.
  const BYTE bytes[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8),
                         static_cast<BYTE>(value >> 16), static_cast<BYTE>(value >> 24)};
  const LSTATUS status = RegSetValueExW(as_hkey(key.handle_), to_wide(name).c_str(), 0, REG_DWORD,
                                        bytes, sizeof(bytes));
  if (status != ERROR_SUCCESS) return RegistryError{static_cast<std::uint32_t>(status)};
  return {};
}

void notify_internet_settings_changed() {
  // A null handle makes both options apply to the whole process. The first call announces the
  // change, and the second asks WinINet to reload its settings.
  InternetSetOptionW(nullptr, INTERNET_OPTION_SETTINGS_CHANGED, nullptr, 0);
  InternetSetOptionW(nullptr, INTERNET_OPTION_REFRESH, nullptr, 0);
}

}  // namespace norvale
