/*
 * Sets, deletes and reads values of one key under HKEY_USERS and restores them on destruction.
 * Before the first change to a name, remember saves its current value, or none. The destructor
 * writes each saved value back, deletes the names that had none and then closes the key.
 */
#include "support/scoped_registry_values.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/windows/wide_text.h"

namespace norvale::test {

namespace {

HKEY as_hkey(void* key) {
  return static_cast<HKEY>(key);
}

}  // namespace

ScopedRegistryValues::ScopedRegistryValues(const std::string& subkey) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_USERS, to_wide(subkey).c_str(), 0, nullptr, 0,
                      KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr) == ERROR_SUCCESS) {
    key_ = key;
  }
}

ScopedRegistryValues::~ScopedRegistryValues() {
  // A key that never opened has nothing to restore or close.
  if (key_ == nullptr) return;
  for (const auto& [name, saved] : saved_) {
    if (saved) {
      put(name, *saved);
    } else {
      RegDeleteValueW(as_hkey(key_), to_wide(name).c_str());
    }
  }
  RegCloseKey(as_hkey(key_));
}

bool ScopedRegistryValues::set(const std::string& name, const RegistryValue& value) {
  remember(name);
  return put(name, value);
}

void ScopedRegistryValues::remove(const std::string& name) {
  remember(name);
  RegDeleteValueW(as_hkey(key_), to_wide(name).c_str());
}

std::optional<RegistryValue> ScopedRegistryValues::get(const std::string& name) const {
  const std::wstring wide = to_wide(name);
  DWORD type = 0;
  DWORD size = 0;
  // The first query learns only the size; the second fills a buffer of that size.
  if (RegQueryValueExW(as_hkey(key_), wide.c_str(), nullptr, &type, nullptr, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  RegistryValue value{std::vector<std::uint8_t>(size), type};
  if (RegQueryValueExW(as_hkey(key_), wide.c_str(), nullptr, &type, value.bytes.data(), &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  // The second query may report fewer bytes than the first, so the buffer is cut to what was
  // written.
  value.bytes.resize(size);
  value.type = type;
  return value;
}

void ScopedRegistryValues::remember(const std::string& name) {
  for (const auto& entry : saved_) {
    // Only the first save of a name counts, so after repeated sets the destructor still restores
    // the value from before the first.
    if (entry.first == name) return;
  }
  saved_.emplace_back(name, get(name));
}

bool ScopedRegistryValues::put(const std::string& name, const RegistryValue& value) const {
  return RegSetValueExW(as_hkey(key_), to_wide(name).c_str(), 0, value.type, value.bytes.data(),
                        static_cast<DWORD>(value.bytes.size())) == ERROR_SUCCESS;
}

}  // namespace norvale::test
#endif
