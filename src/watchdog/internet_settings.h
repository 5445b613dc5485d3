#pragma once

#include <optional>
#include <string>

#include "platform/registry.h"

namespace norvale {

/// The three proxy values of a user's Internet Settings, as the residue check sees them.
struct InternetSettingsSnapshot {
  /// Yes only when ProxyEnable reads as a number other than 0.
  bool proxy_enabled = false;
  /// ProxyServer when it reads as non-empty text.
  std::optional<std::string> proxy_server;
  /// AutoConfigURL when it reads as non-empty text.
  std::optional<std::string> auto_config_url;

  friend bool operator==(const InternetSettingsSnapshot&,
                         const InternetSettingsSnapshot&) = default;
};

/// The user's Internet Settings key below HKEY_USERS: the SID text, then the fixed path.
std::string internet_settings_subkey(const std::string& sid);

/// Reads ProxyEnable, ProxyServer and AutoConfigURL of the user. Only failing to open the key is
/// an error; a missing or unreadable value leaves its field at no or absent.
RegistryResult<InternetSettingsSnapshot> read_internet_settings(const std::string& sid);

/// Writes ProxyEnable = 0 (REG_DWORD) in the user's Internet Settings and tells WinINet. Every
/// other value of the key is left as it is.
RegistryResult<void> disable_proxy(const std::string& sid);

}  // namespace norvale
