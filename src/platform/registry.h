#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace norvale {

/// Access rights for `open_user_key`, with their Win32 values.
inline constexpr std::uint32_t kKeyQueryValue = 0x0001;
inline constexpr std::uint32_t kKeySetValue = 0x0002;

/// Registry value types, numbered as Win32 numbers them; 11 is the highest one accepted.
inline constexpr std::uint32_t kRegNone = 0;
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegDwordBigEndian = 5;
inline constexpr std::uint32_t kRegMultiSz = 7;
inline constexpr std::uint32_t kRegQword = 11;

/// Win32 status codes that the registry operations produce themselves.
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorInvalidData = 13;
inline constexpr std::uint32_t kErrorBadFileType = 222;
inline constexpr std::uint32_t kErrorMoreData = 234;

/// A failed registry operation: the Win32 status code that caused it.
struct RegistryError {
  std::uint32_t code = 0;

  /// The system's message for the code followed by " (os error {code})".
  std::string text() const;

  friend bool operator==(const RegistryError&, const RegistryError&) = default;
};

/// A value of type T, or the error that prevented it.
template <typename T>
class RegistryResult {
 public:
  RegistryResult(T value) : state_(std::move(value)) {}
  RegistryResult(RegistryError error) : state_(error) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  RegistryError error() const { return std::get<1>(state_); }

 private:
  std::variant<T, RegistryError> state_;
};

/// Success, or the error of an operation that yields nothing.
template <>
class RegistryResult<void> {
 public:
  RegistryResult() = default;
  RegistryResult(RegistryError error) : error_(error) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  RegistryError error() const { return *error_; }

 private:
  std::optional<RegistryError> error_;
};

/// A registry value as stored: exactly the bytes the system reports, and its type number.
struct RegistryValue {
  std::vector<std::uint8_t> bytes;
  std::uint32_t type = kRegNone;

  friend bool operator==(const RegistryValue&, const RegistryValue&) = default;
};

/// An open key below HKEY_USERS, closed when the object goes away. Move-only.
class RegistryKey {
 public:
  RegistryKey(RegistryKey&& other) noexcept;
  RegistryKey& operator=(RegistryKey&& other) noexcept;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  ~RegistryKey();

 private:
  friend RegistryResult<RegistryKey> open_user_key(const std::string&, std::uint32_t);
  friend RegistryResult<RegistryValue> read_raw_value(const RegistryKey&, const std::string&);
  friend RegistryResult<void> write_dword_value(const RegistryKey&, const std::string&,
                                                std::uint32_t);
#ifdef _WIN32
  explicit RegistryKey(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;  // HKEY
#else
  RegistryKey(std::string path, std::uint32_t access) : path_(std::move(path)), access_(access) {}
  std::string path_;
  std::uint32_t access_ = 0;
#endif
};

// These operations keep no state of their own and are safe to call from any thread. Names
// (subkey paths, value names) are UTF-8. On Windows they act on the real registry; elsewhere on
// an in-memory store that starts empty and that tests fill (platform/posix/registry_store.h).

/// Opens the subkey path below HKEY_USERS with the given access mask; the error is the
/// system's status.
RegistryResult<RegistryKey> open_user_key(const std::string& subkey, std::uint32_t access);

/// Reads a value's type and bytes, whatever its size. A type number above 11 gives error 222;
/// a missing value the system's not-found status.
RegistryResult<RegistryValue> read_raw_value(const RegistryKey& key, const std::string& name);

/// Stores a four-byte REG_DWORD value; the error is the system's status.
RegistryResult<void> write_dword_value(const RegistryKey& key, const std::string& name,
                                       std::uint32_t value);

/// Tells WinINet that the Internet Settings changed, then asks it to refresh (options 39 and
/// 37, in that order). Their results are ignored.
void notify_internet_settings_changed();

}  // namespace norvale
