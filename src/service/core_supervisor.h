#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "service/core_slot.h"

namespace norvale {

class OutputRing;
class PipeReadEnd;

/// Owns the one core process the helper may run (the core slot): launches a file only when its
/// SHA-256 digest equals the allowed one, stops it, and answers whether it still runs.
/// Safe for concurrent use: one lock guards the slot and is held across a whole start or stop.
/// The ring must outlive every capture thread this supervisor starts; a core left running when
/// the supervisor goes keeps running and keeps feeding it.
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

  /// The system's id of the core in the slot; none when the slot is empty.
  std::optional<std::uint32_t> core_process_id();

  /// Waits until every capture thread started here has pushed its last line, at most `limit`;
  /// true when none is left. Only cores that have ended let their capture finish.
  bool wait_for_captures(std::chrono::milliseconds limit);

 private:
  class CaptureCount;

  void stop_locked();
  void start_capture(PipeReadEnd read_end);

  const std::string allowed_digest_;
  OutputRing& ring_;
  CoreSlot slot_;
  const std::shared_ptr<CaptureCount> captures_;
};

/// The process-wide supervisor, bound to the build's allowed digest and the process-wide ring.
CoreSupervisor& core_supervisor();

}  // namespace norvale
