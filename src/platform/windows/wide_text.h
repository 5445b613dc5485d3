#pragma once

#include <string>
#include <string_view>

namespace norvale {

/// UTF-8 to UTF-16 for Windows calls; invalid sequences become U+FFFD.
std::wstring to_wide(std::string_view text);

/// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string from_wide(std::wstring_view text);

}  // namespace norvale
