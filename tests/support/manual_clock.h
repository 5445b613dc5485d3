#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

#include "watchdog/clock.h"

namespace norvale::test {

/// A clock that moves only when the test says so, for running watchdog logic in virtual time.
class ManualClock final : public Clock {
 public:
  Instant monotonic_now() const override {
    const std::lock_guard<std::mutex> guard(lock_);
    return monotonic_;
  }
  std::int64_t wall_now_ms() const override {
    const std::lock_guard<std::mutex> guard(lock_);
    return wall_ms_;
  }

  /// Sets the wall clock to a count of milliseconds since 1970.
  void set_wall_ms(std::int64_t wall_ms) {
    const std::lock_guard<std::mutex> guard(lock_);
    wall_ms_ = wall_ms;
  }
  /// Moves both clocks forward together.
  void advance(std::chrono::nanoseconds step) {
    const std::lock_guard<std::mutex> guard(lock_);
    monotonic_ += step;
    wall_ms_ += std::chrono::duration_cast<std::chrono::milliseconds>(step).count();
  }

 private:
  mutable std::mutex lock_;
  // An arbitrary starting instant well away from the clock's epoch.
  Instant monotonic_ = Instant() + std::chrono::hours(1000);
  std::int64_t wall_ms_ = 0;
};

}  // namespace norvale::test
