#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/registry.h"

namespace norvale {

/// A value read as a number: REG_DWORD (little-endian) or REG_DWORD_BIG_ENDIAN of exactly four
/// bytes. Another size gives error 13, another type error 222.
RegistryResult<std::uint32_t> registry_value_as_number(const RegistryValue& value);

/// A value read as text: REG_SZ, REG_EXPAND_SZ or REG_MULTI_SZ decoded from UTF-16LE (an odd
/// last byte dropped, invalid units as U+FFFD), every trailing NUL removed, and for REG_MULTI_SZ
/// the remaining NULs turned into line feeds. Environment references stay unexpanded. Another
/// type gives error 222.
RegistryResult<std::string> registry_value_as_text(const RegistryValue& value);

/// UTF-16LE bytes as UTF-8; an odd last byte is dropped and unpaired surrogates become U+FFFD.
std::string decode_utf16le_lossy(std::span<const std::uint8_t> bytes);

/// `read_raw_value` followed by the number conversion.
RegistryResult<std::uint32_t> read_number_value(const RegistryKey& key, const std::string& name);

/// `read_raw_value` followed by the text conversion.
RegistryResult<std::string> read_text_value(const RegistryKey& key, const std::string& name);

}  // namespace norvale
