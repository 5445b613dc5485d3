/*
 * Reads and changes the proxy values in one user's Internet Settings key, which is found below
 * HKEY_USERS by the user's SID. Reading opens the key for querying and gathers three values into a
 * snapshot. Disabling opens the key for setting, writes one value, and only then notifies WinINet.
 */
#include "watchdog/internet_settings.h"

#include "watchdog/registry_value.h"

namespace norvale {

namespace {

std::optional<std::string> non_empty_text(const RegistryKey& key, const std::string& name) {
  RegistryResult<std::string> text = read_text_value(key, name);
  // A value that fails to read and one holding empty text both come back as absent, so callers
  // cannot tell them apart.
  if (!text || text->empty()) return std::nullopt;
  return std::move(*text);
}

}  // namespace

std::string internet_settings_subkey(const std::string& sid) {
  return sid + "\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
}

RegistryResult<InternetSettingsSnapshot> read_internet_settings(const std::string& sid) {
  RegistryResult<RegistryKey> key = open_user_key(internet_settings_subkey(sid), kKeyQueryValue);
  if (!key) return key.error();
  InternetSettingsSnapshot snapshot;
  const RegistryResult<std::uint32_t> enable = read_number_value(*key, "ProxyEnable");
  snapshot.proxy_enabled = enable && *enable != 0;
  snapshot.proxy_server = non_empty_text(*key, "ProxyServer");
  snapshot.auto_config_url = non_empty_text(*key, "AutoConfigURL");
  return snapshot;
}

RegistryResult<void> disable_proxy(const std::string& sid) {
  RegistryResult<RegistryKey> key = open_user_key(internet_settings_subkey(sid), kKeySetValue);
  if (!key) return key.error();
  RegistryResult<void> written = write_dword_value(*key, "ProxyEnable", 0);
  // When the write fails, WinINet is not notified and the registry error is returned unchanged.
  if (!written) return written;
  notify_internet_settings_changed();
  return {};
}

}  // namespace norvale
