#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace norvale {

/// Converts a marker timestamp (YYYY-MM-DDTHH:MM:SS[.fraction]Z in UTC, with free digit counts)
/// to milliseconds since 1970-01-01T00:00:00Z. Days beyond the end of a month run on into the
/// next one, and hours, minutes and seconds have no upper limit. None when the text does not
/// have that form or when the result does not fit in a signed 64-bit count.
std::optional<std::int64_t> parse_set_at(std::string_view text);

/// Days from 1970-01-01 to the given day (month 1..12) of the proleptic Gregorian calendar,
/// where a day past the month's end counts on into the following months; none when the count
/// would not fit.
std::optional<std::int64_t> days_from_civil(std::int64_t year, std::uint32_t month,
                                            std::uint32_t day);

}  // namespace norvale
