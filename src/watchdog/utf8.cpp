/*
 * Decodes UTF-8 one code point at a time and checks whole strings by walking with that decoder.
 * decode_utf8_at reads the lead byte to choose the sequence length and its payload bits, then
 * folds in six bits from each continuation byte. It then rejects overlong, surrogate and
 * out-of-range results. is_valid_utf8 advances by each step's length and stops at the first
 * invalid step.
 */
#include "watchdog/utf8.h"

namespace norvale {

namespace {

// Continuation bytes have the bit pattern 10xxxxxx, the range 0x80..0xBF.
bool is_continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

}  // namespace

Utf8Step decode_utf8_at(std::string_view text, std::size_t at) {
  constexpr Utf8Step kBad{Utf8Step::kInvalid, 1};
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {lead, 1};

  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
    minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
    minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
    minimum = 0x10000;
  } else {
    return kBad;
  }
  // When fewer bytes remain than the lead announces, as with E2 82 at the end of the text, the
  // result is an invalid one-byte step.
  if (text.size() - at < length) return kBad;
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[at + i]);
    if (!is_continuation(byte)) return kBad;
    value = (value << 6) | (byte & 0x3F);
  }
  // Example: C0 AF folds to 0x2F, which is below the two-byte minimum 0x80, so it is rejected as
  // overlong.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return kBad;
  return {value, length};
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Step step = decode_utf8_at(text, at);
    if (step.code_point == Utf8Step::kInvalid) return false;
    at += step.length;
  }
  return true;
}

}  // namespace norvale
