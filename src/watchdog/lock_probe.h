#pragma once

#include <optional>
#include <string>

#include "platform/lock_file.h"

namespace norvale {

/// The GUI's liveness lock file for a user: the data directory, `sessions`, the SID text
/// unchanged, `app_alive.lock`; none without a data directory.
std::optional<std::string> gui_lock_path(const std::string& sid);

/// Whether the user's GUI holds its liveness lock file. Failed without a data directory. Keeps no
/// state; safe to call from any thread.
LockProbeResult probe_gui_lock(const std::string& sid);

}  // namespace norvale
