#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/registry.h"

namespace norvale::test {

/// Arranges and inspects values of a real key below HKEY_USERS through the plain Win32 calls,
/// independently of the code under test, and puts back every value it changed (or removes the
/// ones that did not exist) when it goes away. Windows only.
class ScopedRegistryValues {
 public:
  /// Opens (creating if needed) the key with query and set access.
  explicit ScopedRegistryValues(const std::string& subkey);
  ~ScopedRegistryValues();
  ScopedRegistryValues(const ScopedRegistryValues&) = delete;
  ScopedRegistryValues& operator=(const ScopedRegistryValues&) = delete;

  bool opened() const { return key_ != nullptr; }

  /// Stores the bytes with the type number as given; false when the system refuses.
  bool set(const std::string& name, const RegistryValue& value);

  /// Deletes the value if it exists.
  void remove(const std::string& name);

  /// The value as stored, or none.
  std::optional<RegistryValue> get(const std::string& name) const;

 private:
  void remember(const std::string& name);
  bool put(const std::string& name, const RegistryValue& value) const;

  void* key_ = nullptr;  // HKEY
  std::vector<std::pair<std::string, std::optional<RegistryValue>>> saved_;
};

}  // namespace norvale::test
