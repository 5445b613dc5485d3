#pragma once

#include <optional>
#include <string>

namespace norvale {

/// The whole content of the marker file at `path` (UTF-8), read afresh without any locking;
/// none when the file is missing, cannot be read to the end, or is not well-formed UTF-8.
std::optional<std::string> read_marker_text(const std::string& path);

}  // namespace norvale
