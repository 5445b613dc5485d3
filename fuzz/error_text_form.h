#pragma once

#include <string_view>

namespace norvale::fuzz {

/// Whether a decoder message has the form "{fault} at line {digits} column {digits}": a
/// non-empty fault on one line, then the position.
inline bool has_error_text_form(std::string_view message) {
  auto take_digits = [](std::string_view& text) {
    std::size_t n = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
    text.remove_prefix(n);
    return n > 0;
  };
  constexpr std::string_view kLine = " at line ";
  constexpr std::string_view kColumn = " column ";
  const std::size_t at = message.rfind(kLine);
  if (at == std::string_view::npos || at == 0) return false;
  if (message.substr(0, at).find_first_of("\r\n") != std::string_view::npos) return false;
  std::string_view rest = message.substr(at + kLine.size());
  if (!take_digits(rest) || !rest.starts_with(kColumn)) return false;
  rest.remove_prefix(kColumn.size());
  return take_digits(rest) && rest.empty();
}

}  // namespace norvale::fuzz
