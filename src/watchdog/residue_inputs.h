#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/lock_file.h"
#include "platform/registry.h"
#include "watchdog/internet_settings.h"

namespace norvale {

/// Everything outside the helper's own memory that the residue check consults or changes: the
/// console user, the GUI's lock file and marker, the user's Internet Settings, the GUI's port and
/// the core. The product binds it to the system; tests to fakes. Safe for concurrent use.
class ResidueInputs {
 public:
  virtual ~ResidueInputs() = default;

  /// The SID text of the console user; none when nobody is logged on at the console.
  virtual std::optional<std::string> console_user_sid() = 0;
  virtual LockProbeResult probe_gui_lock(const std::string& sid) = 0;
  /// Refreshes the user's Observation from the GUI's ownership marker (silent on failure).
  virtual void observe(const std::string& sid) = 0;
  virtual RegistryResult<InternetSettingsSnapshot> read_internet_settings(
      const std::string& sid) = 0;
  virtual RegistryResult<void> disable_proxy(const std::string& sid) = 0;
  /// Whether anything accepts a connection on the host and port, within the probe's limit.
  virtual boost::asio::awaitable<bool> probe_port(std::string host, std::uint16_t port) = 0;
  virtual bool core_still_running() = 0;
  /// Deletes the GUI's ownership marker; a missing marker or a failure is ignored.
  virtual void delete_marker() = 0;
};

}  // namespace norvale
