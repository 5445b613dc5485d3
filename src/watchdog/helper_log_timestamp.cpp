#include "watchdog/helper_log_timestamp.h"

#include <chrono>
#include <cstdint>

namespace norvale {

namespace {

/// Appends `value` in decimal, padded with zeros on the left to at least `width` digits.
void append_padded(std::string& out, std::int64_t value, int width) {
  char digits[20];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (int pad = count; pad < width; ++pad) out.push_back('0');
  while (count > 0) out.push_back(digits[--count]);
}

}  // namespace

std::optional<std::string> format_log_timestamp(UtcTime time) {
  using namespace std::chrono;
  if (time.time_since_epoch() < UtcTicks::zero()) return std::nullopt;

  // Every non-negative tick count stays within the year range of year_month_day (up to 32767).
  const sys_days day = floor<days>(time);
  const year_month_day date(day);
  const UtcTicks within_day = time - day;
  const auto hour = duration_cast<hours>(within_day).count();
  const auto minute = duration_cast<minutes>(within_day).count() % 60;
  const auto second = duration_cast<seconds>(within_day).count() % 60;
  // duration_cast truncates toward zero, which for a non-negative remainder never rounds up.
  const auto millisecond = duration_cast<milliseconds>(within_day).count() % 1000;

  std::string text;
  text.reserve(24);
  append_padded(text, static_cast<int>(date.year()), 4);
  text.push_back('-');
  append_padded(text, static_cast<unsigned>(date.month()), 2);
  text.push_back('-');
  append_padded(text, static_cast<unsigned>(date.day()), 2);
  text.push_back('T');
  append_padded(text, hour, 2);
  text.push_back(':');
  append_padded(text, minute, 2);
  text.push_back(':');
  append_padded(text, second, 2);
  text.push_back('.');
  append_padded(text, millisecond, 3);
  text.push_back('Z');
  return text;
}

}  // namespace norvale
