#pragma once

#include <chrono>
#include <cstdint>
#include <ratio>

namespace norvale {

/// The resolution of the system's wall clock: 100 nanoseconds.
using UtcTicks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;

/// A wall-clock instant in UTC, counted from 1970-01-01T00:00:00Z (negative before it).
using UtcTime = std::chrono::sys_time<UtcTicks>;

/// Reads the system's wall clock in UTC at its full resolution.
UtcTime utc_now();

}  // namespace norvale
