#pragma once

#include <chrono>
#include <cstdint>

namespace norvale {

/// The watchdog's source of time, so that its ages and deadlines can be driven in virtual time
/// by tests. Implementations are safe for concurrent use from any thread.
class Clock {
 public:
  /// Instants on a clock that never jumps; every age and interval is measured with these.
  using Instant = std::chrono::steady_clock::time_point;

  Clock() = default;
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;
  virtual ~Clock() = default;

  /// Now on the monotonic clock.
  virtual Instant monotonic_now() const = 0;
  /// Now on the wall clock as milliseconds since 1970-01-01T00:00:00Z; a reading before 1970
  /// counts as 0.
  virtual std::int64_t wall_now_ms() const = 0;
};

/// The system's clocks.
class SystemClock final : public Clock {
 public:
  Instant monotonic_now() const override;
  std::int64_t wall_now_ms() const override;
};

/// The process-wide system clock, created on first use.
const Clock& default_clock();

/// Milliseconds since 1970 of a wall-clock reading, truncated; 0 for a reading before 1970.
std::int64_t milliseconds_since_1970(std::chrono::system_clock::time_point reading);

}  // namespace norvale
