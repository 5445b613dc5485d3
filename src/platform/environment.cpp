/*
 * Joins path components with the platform separator.
 */
#include "platform/environment.h"

namespace norvale {

std::string join_path(const std::string& directory, const std::string& name) {
  // A trailing separator or '/' is not doubled, and an empty directory yields just the name.
  if (directory.empty() || directory.back() == kPathSeparator || directory.back() == '/') {
    return directory + name;
  }
  return directory + kPathSeparator + name;
}

}  // namespace norvale
