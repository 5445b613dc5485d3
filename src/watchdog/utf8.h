#pragma once

#include <cstddef>
#include <string_view>

namespace norvale {

/// One step through UTF-8 text: the code point found and how many bytes it took.
struct Utf8Step {
  /// The decoded code point, or kInvalid for a byte that starts no well-formed sequence.
  char32_t code_point;
  /// Bytes consumed: the whole sequence when well-formed, otherwise 1.
  std::size_t length;

  static constexpr char32_t kInvalid = 0xFFFFFFFF;
};

/// Decodes the code point starting at `at` (which must be inside `text`). Overlong forms,
/// surrogates and values above U+10FFFF are ill-formed and consume a single byte, so callers
/// can walk any byte string.
Utf8Step decode_utf8_at(std::string_view text, std::size_t at);

/// Whether the whole text is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

}  // namespace norvale
