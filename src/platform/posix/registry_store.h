#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"

// The in-memory registry behind the registry operations on this platform. It starts empty;
// tests fill it. Key paths and value names are compared exactly (the real registry ignores
// case). Safe for concurrent use: one lock.
namespace norvale::registry_store {

/// Removes every key, value and recorded notification.
void clear();

/// Creates an empty key below HKEY_USERS if it does not exist yet.
void create_key(const std::string& subkey);

/// Stores a value, creating its key when needed.
void set_value(const std::string& subkey, const std::string& name, RegistryValue value);

/// The stored value, or none.
std::optional<RegistryValue> value(const std::string& subkey, const std::string& name);

/// Makes opening the key for writing fail with access denied, as an ACL would.
void deny_writes(const std::string& subkey);

/// The WinINet options passed by `notify_internet_settings_changed`, in call order.
std::vector<std::uint32_t> notified_options();

}  // namespace norvale::registry_store
