#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace norvale {

/// Reads an unsigned decimal number the way every numeric field of the watchdog's inputs is
/// read: not empty, one optional leading '+', then ASCII digits only (leading zeros allowed),
/// value at most `maximum`. Anything else, a '-' included, gives none.
std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t maximum);

}  // namespace norvale
