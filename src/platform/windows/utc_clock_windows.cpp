/*
 * Reads the precise system clock as a signed count of 100-ns ticks since the Unix epoch.
 */
#include <windows.h>

#include <cstdint>
#include <limits>

#include "platform/utc_clock.h"

namespace norvale {

namespace {

/// 100-ns intervals from 1601-01-01 (the FILETIME origin) to 1970-01-01.
constexpr std::uint64_t kUnixEpochAsFileTime = 116'444'736'000'000'000ULL;

}  // namespace

UtcTime utc_now() {
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  // FILETIME splits the count into two 32-bit halves, which are joined here into one 64-bit tick
  // count.
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  // A clock set before 1970 gives a negative count instead of an unsigned wraparound.
  if (ticks < kUnixEpochAsFileTime) {
    return UtcTime(UtcTicks(-static_cast<std::int64_t>(kUnixEpochAsFileTime - ticks)));
  }
  const std::uint64_t since_epoch = ticks - kUnixEpochAsFileTime;
  constexpr auto kLatest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Counts beyond the int64 maximum are clamped to it, so the signed cast cannot overflow.
  return UtcTime(
      UtcTicks(static_cast<std::int64_t>(since_epoch < kLatest ? since_epoch : kLatest)));
}

}  // namespace norvale
