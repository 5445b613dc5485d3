#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "watchdog/clock.h"

namespace norvale {

/// The last sighting of a user's GUI alive and owning a proxy setting, taken from a fresh
/// ownership marker while the GUI held its liveness lock.
struct Observation {
  /// The marker's process id, shown in log lines only.
  std::optional<std::int64_t> pid;
  /// The proxy setting text the GUI wrote, byte for byte.
  std::string proxy_server;
  /// The GUI's proxy listener host as written in the marker (not lower-cased).
  std::string host;
  /// The GUI's proxy listener port, 1..65535.
  std::uint16_t port = 0;
  /// When the sighting was recorded, on the monotonic clock.
  Clock::Instant observed_at;

  friend bool operator==(const Observation&, const Observation&) = default;
};

}  // namespace norvale
