/*
 * Keeps registry keys and values in one process-wide map guarded by a mutex, so the registry
 * functions work without a system registry; registry_store lets callers fill it, deny writes to
 * chosen keys and read back what was written and notified. Keys match by their exact subkey text.
 */
#include <map>
#include <mutex>
#include <set>

#include "platform/posix/registry_store.h"
#include "platform/registry.h"

namespace norvale {

namespace {

struct Store {
  std::mutex mutex;
  std::map<std::string, std::map<std::string, RegistryValue>> keys;
  std::set<std::string> write_denied;
  std::vector<std::uint32_t> notified;
};

Store& store() {
  // Never deleted, so the store stays usable even from static destructors.
  static Store* instance = new Store();
  return *instance;
}

}  // namespace

RegistryKey::RegistryKey(RegistryKey&& other) noexcept = default;
RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept = default;
RegistryKey::~RegistryKey() = default;

RegistryResult<RegistryKey> open_user_key(const std::string& subkey, std::uint32_t access) {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  // Only keys created beforehand can be opened; read-only opens of a write-denied key still
  // succeed.
  if (!s.keys.contains(subkey)) return RegistryError{kErrorFileNotFound};
  if ((access & kKeySetValue) != 0 && s.write_denied.contains(subkey)) {
    return RegistryError{kErrorAccessDenied};
  }
  return RegistryKey(subkey, access);
}

RegistryResult<RegistryValue> read_raw_value(const RegistryKey& key, const std::string& name) {
  // Access is checked against the bits given at open time, before the store is locked.
  if ((key.access_ & kKeyQueryValue) == 0) return RegistryError{kErrorAccessDenied};
  Store& s = store();
  std::lock_guard lock(s.mutex);
  const auto found_key = s.keys.find(key.path_);
  if (found_key == s.keys.end()) return RegistryError{kErrorFileNotFound};
  const auto found = found_key->second.find(name);
  if (found == found_key->second.end()) return RegistryError{kErrorFileNotFound};
  // Value types above kRegQword are refused as of bad type.
  if (found->second.type > kRegQword) return RegistryError{kErrorBadFileType};
  return found->second;
}

RegistryResult<void> write_dword_value(const RegistryKey& key, const std::string& name,
                                       std::uint32_t value) {
  if ((key.access_ & kKeySetValue) == 0) return RegistryError{kErrorAccessDenied};
  Store& s = store();
  std::lock_guard lock(s.mutex);
  const auto found_key = s.keys.find(key.path_);
  if (found_key == s.keys.end()) return RegistryError{kErrorFileNotFound};
  // Creates or replaces the value as four little-endian bytes; for example 0x01020304 is stored as
  // 04 03 02 01.
  found_key->second[name] = RegistryValue{
      {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
       static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)},
      kRegDword};
  return {};
}

void notify_internet_settings_changed() {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  // Each call appends these two option numbers in this order, so repeated calls accumulate.
  s.notified.push_back(39);
  s.notified.push_back(37);
}

namespace registry_store {

void clear() {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  s.keys.clear();
  s.write_denied.clear();
  s.notified.clear();
}

void create_key(const std::string& subkey) {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  // Creates an empty key, leaving an existing key's values untouched.
  s.keys[subkey];
}

void set_value(const std::string& subkey, const std::string& name, RegistryValue value) {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  // Creates the key too when it is missing.
  s.keys[subkey][name] = std::move(value);
}

std::optional<RegistryValue> value(const std::string& subkey, const std::string& name) {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  const auto found_key = s.keys.find(subkey);
  if (found_key == s.keys.end()) return std::nullopt;
  const auto found = found_key->second.find(name);
  if (found == found_key->second.end()) return std::nullopt;
  return found->second;
}

void deny_writes(const std::string& subkey) {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  s.write_denied.insert(subkey);
}

std::vector<std::uint32_t> notified_options() {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  // Returns a copy, so later notifications do not change what the caller holds.
  return s.notified;
}

}  // namespace registry_store

}  // namespace norvale
