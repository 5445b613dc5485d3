/*
 * Builds the path of the GUI's ownership marker, proxy_owner.json, from the data directory on each
 * call.
 */
#include "watchdog/marker_path.h"

#include "platform/environment.h"
#include "watchdog/data_directory.h"

namespace norvale {

std::optional<std::string> marker_path() {
  const std::optional<std::string> directory = data_directory_path();
  if (!directory) return std::nullopt;
  return join_path(*directory, "proxy_owner.json");
}

}  // namespace norvale
