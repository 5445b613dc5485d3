#pragma once

#include <optional>
#include <string>

namespace norvale {

/// The value of an environment variable as UTF-8, read afresh on every call; none when unset.
std::optional<std::string> environment_variable(const std::string& name);

/// The separator this platform puts between path components.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

/// Joins two path components with the platform separator.
std::string join_path(const std::string& directory, const std::string& name);

}  // namespace norvale
