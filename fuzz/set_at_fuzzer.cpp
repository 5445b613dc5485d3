// Marker timestamps: no crash and no undefined behaviour for any text (years of many digits,
// huge clock fields). The day count behind them is checked against the standard library's
// calendar where that reaches, and against the 400-year cycle everywhere else.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "watchdog/set_at.h"

namespace {

using norvale::fuzz::expect;

constexpr std::int64_t kDaysPer400Years = 146097;

/// Reads a T from the front of the input, or zero when it is too short.
template <typename T>
T take(const std::uint8_t*& data, std::size_t& size) {
  T value{};
  if (size >= sizeof(T)) {
    std::memcpy(&value, data, sizeof(T));
    data += sizeof(T);
    size -= sizeof(T);
  }
  return value;
}

void check_days_from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day) {
  if (month < 1 || month > 12 || day < 1 || day > 31) return;
  const std::optional<std::int64_t> days = norvale::days_from_civil(year, month, day);
  if (year >= -32767 && year <= 32767) {
    namespace chrono = std::chrono;
    const chrono::sys_days first =
        chrono::year(static_cast<int>(year)) / chrono::month(month) / chrono::day(1);
    const std::int64_t expected = (first + chrono::days(day - 1)).time_since_epoch().count();
    expect(days == expected, "days differ from the calendar", std::to_string(year));
  }
  if (days && year <= std::numeric_limits<std::int64_t>::max() - 400) {
    const std::optional<std::int64_t> later = norvale::days_from_civil(year + 400, month, day);
    if (later) expect(*later - *days == kDaysPer400Years, "400 years apart", std::to_string(year));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)norvale::parse_set_at(std::string_view(reinterpret_cast<const char*>(data), size));

  const auto year = take<std::int64_t>(data, size);
  const auto month = take<std::uint32_t>(data, size);
  const auto day = take<std::uint32_t>(data, size);
  check_days_from_civil(year, month % 13, day % 32);
  check_days_from_civil(year, month, day);
  return 0;
}
