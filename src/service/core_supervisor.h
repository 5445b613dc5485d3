#pragma once

#include <string>
#include <string_view>

namespace norvale {

class OutputRing;

/// Owns the one core process the helper may run (the core slot): launches a file only when its
/// SHA-256 digest equals the allowed one, stops it, and answers whether it still runs.
/// Safe for concurrent use: one lock guards the slot and is held across a whole start or stop.
class CoreSupervisor {
 public:
  CoreSupervisor(std::string allowed_digest, OutputRing& ring);
  ~CoreSupervisor();
  CoreSupervisor(const CoreSupervisor&) = delete;
  CoreSupervisor& operator=(const CoreSupervisor&) = delete;

  /// Empty text when the core was started; otherwise the refusal or failure text.
  std::string start_core(const std::string& path, const std::string& arg);

  /// Terminates and waits for the core in the slot, if any. Always returns the empty text.
  std::string stop_core();

  /// Whether the core in the slot still runs, without waiting; empties the slot when it ended.
  bool core_still_running();

  std::string_view allowed_digest() const;
};

/// The process-wide supervisor, bound to the build's allowed digest and the process-wide ring.
CoreSupervisor& core_supervisor();

}  // namespace norvale
