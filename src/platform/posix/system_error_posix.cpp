/*
 * Turns an errno value into the system's message plus its number, and reads the calling thread's
 * errno.
 */
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/system_error.h"

namespace norvale {

std::string system_error_text(std::uint32_t code) {
  std::string message = std::strerror(static_cast<int>(code));
  // Trailing white space is trimmed so that the suffix follows the text directly.
  while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back()))) {
    message.pop_back();
  }
  return message + " (os error " + std::to_string(code) + ")";
}

std::uint32_t last_system_error() {
  return static_cast<std::uint32_t>(errno);
}

}  // namespace norvale
