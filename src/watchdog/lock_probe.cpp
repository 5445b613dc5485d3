/*
 * Builds the path of the GUI's per-user liveness lock file under the data directory's sessions
 * folder, and hands the test itself to probe_lock_file.
 */
#include "watchdog/lock_probe.h"

#include "platform/environment.h"
#include "watchdog/data_directory.h"

namespace norvale {

std::optional<std::string> gui_lock_path(const std::string& sid) {
  std::optional<std::string> directory = data_directory_path();
  if (!directory) return std::nullopt;
  return join_path(join_path(join_path(*directory, "sessions"), sid), "app_alive.lock");
}

LockProbeResult probe_gui_lock(const std::string& sid) {
  const std::optional<std::string> path = gui_lock_path(sid);
  // With no data directory there is no path to test, so Failed is returned.
  if (!path) return LockProbeResult::Failed;
  return probe_lock_file(*path);
}

}  // namespace norvale
