/*
 * Turns raw registry values into numbers or UTF-8 text. The read functions fetch a value with
 * read_raw_value and pass any error on unchanged; otherwise they hand the value to the matching
 * conversion. Text conversion decodes UTF-16LE through decode_utf16le_lossy, which pairs
 * surrogates and writes each code point with append_utf8.
 */
#include "watchdog/registry_value.h"

namespace norvale {

namespace {

// Callers pass at most 0x10FFFF: a single non-surrogate unit, U+FFFD, or a decoded surrogate pair.
void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

bool is_high_surrogate(char16_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(char16_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

std::string decode_utf16le_lossy(std::span<const std::uint8_t> bytes) {
  // Integer division drops an odd last byte: 5 bytes give 2 units.
  const std::size_t count = bytes.size() / 2;
  const auto unit_at = [&](std::size_t i) {
    // Low byte first: bytes 0x41 0x00 give unit 0x0041.
    return static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  };
  std::string out;
  // Each unit yields at least one byte, so this is only a lower bound.
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const char16_t unit = unit_at(i);
    // Example: D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (is_high_surrogate(unit) && i + 1 < count && is_low_surrogate(unit_at(i + 1))) {
      const char16_t low = unit_at(++i);
      append_utf8(out, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{low} - 0xDC00));
    } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

RegistryResult<std::uint32_t> registry_value_as_number(const RegistryValue& value) {
  if (value.type != kRegDword && value.type != kRegDwordBigEndian) {
    return RegistryError{kErrorBadFileType};
  }
  if (value.bytes.size() != 4) return RegistryError{kErrorInvalidData};
  const auto& b = value.bytes;
  if (value.type == kRegDword) {
    // Bytes 01 02 00 00 read as 0x00000201 here and as 0x01020000 in the big-endian branch below.
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
           std::uint32_t{b[3]} << 24;
  }
  return std::uint32_t{b[3]} | std::uint32_t{b[2]} << 8 | std::uint32_t{b[1]} << 16 |
         std::uint32_t{b[0]} << 24;
}

RegistryResult<std::string> registry_value_as_text(const RegistryValue& value) {
  if (value.type != kRegSz && value.type != kRegExpandSz && value.type != kRegMultiSz) {
    return RegistryError{kErrorBadFileType};
  }
  // Nothing here stops at a NUL: all decoded units are kept, and the NULs are handled only
  // afterwards.
  std::string text = decode_utf16le_lossy(value.bytes);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  // Since all trailing NULs are already gone, "a\0b\0\0" becomes "a\nb" with no trailing line
  // feed.
  if (value.type == kRegMultiSz) {
    for (char& c : text) {
      if (c == '\0') c = '\n';
    }
  }
  return text;
}

RegistryResult<std::uint32_t> read_number_value(const RegistryKey& key, const std::string& name) {
  RegistryResult<RegistryValue> raw = read_raw_value(key, name);
  if (!raw) return raw.error();
  return registry_value_as_number(*raw);
}

RegistryResult<std::string> read_text_value(const RegistryKey& key, const std::string& name) {
  RegistryResult<RegistryValue> raw = read_raw_value(key, name);
  if (!raw) return raw.error();
  return registry_value_as_text(*raw);
}

}  // namespace norvale
