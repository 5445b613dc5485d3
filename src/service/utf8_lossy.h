#pragma once

#include <string>

namespace norvale {

/// The bytes as valid UTF-8: each ill-formed sequence becomes U+FFFD, one replacement per maximal
/// subpart of a well-formed sequence (the Unicode Standard's recommended practice). Valid text is
/// returned unchanged, without a copy.
std::string decode_utf8_lossy(std::string bytes);

}  // namespace norvale
