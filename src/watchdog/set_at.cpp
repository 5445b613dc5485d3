#include "watchdog/set_at.h"

#include <array>
#include <limits>
#include <string>

#include "watchdog/decimal_text.h"

namespace norvale {

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// Timestamps come from a file another program writes, so every step is checked: a year of many
// digits or a huge hour count must not wrap around into a plausible instant.
std::optional<std::int64_t> checked_add(std::int64_t a, std::int64_t b) {
  if ((b > 0 && a > kMax - b) || (b < 0 && a < kMin - b)) return std::nullopt;
  return a + b;
}

std::optional<std::int64_t> checked_multiply(std::int64_t a, std::int64_t b) {
  if (a == 0 || b == 0) return 0;
  if (a > 0) {
    if (b > 0 ? a > kMax / b : b < kMin / a) return std::nullopt;
  } else {
    if (b > 0 ? a < kMin / b : (a == kMin || b == kMin || -a > kMax / -b)) return std::nullopt;
  }
  return a * b;
}

/// Splits at every occurrence of `separator`; none unless there are exactly N pieces.
template <std::size_t N>
std::optional<std::array<std::string_view, N>> split_exactly(std::string_view text,
                                                             char separator) {
  std::array<std::string_view, N> pieces;
  for (std::size_t i = 0; i < N; ++i) {
    const std::size_t at = text.find(separator);
    if (i + 1 == N) {
      if (at != std::string_view::npos) return std::nullopt;
      pieces[i] = text;
    } else {
      if (at == std::string_view::npos) return std::nullopt;
      pieces[i] = text.substr(0, at);
      text.remove_prefix(at + 1);
    }
  }
  return pieces;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  const std::optional<std::uint64_t> value = parse_decimal(text, kU32Max);
  if (!value) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

}  // namespace

std::optional<std::int64_t> days_from_civil(std::int64_t year, std::uint32_t month,
                                            std::uint32_t day) {
  // Years start in March so that the leap day is the last day of the year.
  if (month <= 2) {
    if (year == kMin) return std::nullopt;
    --year;
  }
  // Floor division and a non-negative remainder, written so that no step can overflow.
  std::int64_t era = year / 400;
  std::int64_t year_of_era = year % 400;
  if (year_of_era < 0) {
    --era;
    year_of_era += 400;
  }
  const std::int64_t shifted_month = month > 2 ? month - 3 : month + 9;
  const std::int64_t day_of_year =
      (153 * shifted_month + 2) / 5 + static_cast<std::int64_t>(day) - 1;
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  const std::optional<std::int64_t> era_days = checked_multiply(era, 146097);
  if (!era_days) return std::nullopt;
  const std::optional<std::int64_t> days = checked_add(*era_days, day_of_era);
  if (!days) return std::nullopt;
  return checked_add(*days, -719468);
}

std::optional<std::int64_t> parse_set_at(std::string_view text) {
  if (!text.ends_with('Z')) return std::nullopt;
  text.remove_suffix(1);
  const std::size_t t = text.find('T');
  if (t == std::string_view::npos) return std::nullopt;
  const std::string_view date_part = text.substr(0, t);
  const std::string_view time_part = text.substr(t + 1);

  const auto date = split_exactly<3>(date_part, '-');
  if (!date) return std::nullopt;
  const std::optional<std::uint64_t> year = parse_decimal((*date)[0], kMax);
  const std::optional<std::uint32_t> month = parse_u32((*date)[1]);
  const std::optional<std::uint32_t> day = parse_u32((*date)[2]);
  if (!year || !month || !day) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;

  const std::size_t dot = time_part.find('.');
  const std::string_view clock_text = time_part.substr(0, dot);
  const std::string_view fraction =
      dot == std::string_view::npos ? std::string_view("0") : time_part.substr(dot + 1);

  const auto clock = split_exactly<3>(clock_text, ':');
  if (!clock) return std::nullopt;
  const std::optional<std::uint32_t> hour = parse_u32((*clock)[0]);
  const std::optional<std::uint32_t> minute = parse_u32((*clock)[1]);
  const std::optional<std::uint32_t> second = parse_u32((*clock)[2]);
  if (!hour || !minute || !second) return std::nullopt;

  // Milliseconds are the first three characters of the fraction, padded with zeros on the right.
  // Counting bytes instead of characters gives the same result: a non-ASCII character among the
  // first three makes the digits unreadable either way.
  std::string milli_text(fraction.substr(0, 3));
  milli_text.resize(3, '0');
  const std::optional<std::uint32_t> millis = parse_u32(milli_text);
  if (!millis) return std::nullopt;

  const std::optional<std::int64_t> days =
      days_from_civil(static_cast<std::int64_t>(*year), *month, *day);
  if (!days) return std::nullopt;

  // hour * 3600 and the other clock terms fit easily: each is below 2^32 * 3600.
  const std::int64_t clock_seconds = static_cast<std::int64_t>(*hour) * 3600 +
                                     static_cast<std::int64_t>(*minute) * 60 +
                                     static_cast<std::int64_t>(*second);
  std::optional<std::int64_t> total = checked_multiply(*days, 86400);
  if (total) total = checked_add(*total, clock_seconds);
  if (total) total = checked_multiply(*total, 1000);
  if (total) total = checked_add(*total, *millis);
  return total;
}

}  // namespace norvale
