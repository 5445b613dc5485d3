#pragma once

#include <string_view>

namespace norvale {

/// SHA-256 of the one core executable the helper launches: 64 lowercase hex characters, fixed
/// when the helper is built.
std::string_view allowed_core_digest();

}  // namespace norvale
