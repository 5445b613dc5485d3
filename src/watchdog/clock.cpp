#include "watchdog/clock.h"

#include <algorithm>

namespace norvale {

Clock::Instant SystemClock::monotonic_now() const {
  return std::chrono::steady_clock::now();
}

std::int64_t SystemClock::wall_now_ms() const {
  return milliseconds_since_1970(std::chrono::system_clock::now());
}

const Clock& default_clock() {
  // Never destroyed, so threads still running at exit can keep reading it.
  static const SystemClock* const clock = new SystemClock();
  return *clock;
}

std::int64_t milliseconds_since_1970(std::chrono::system_clock::time_point reading) {
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::milliseconds>(reading.time_since_epoch());
  return std::max<std::int64_t>(0, since_epoch.count());
}

}  // namespace norvale
