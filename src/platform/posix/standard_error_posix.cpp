/*
 * Writes text to standard error, looping until every byte is written.
 */
#include <unistd.h>

#include <cerrno>

#include "platform/standard_error.h"

namespace norvale {

void write_standard_error(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    if (written <= 0) {
      // An interrupted write is retried; any other failure, or zero bytes written, drops the rest.
      if (written < 0 && errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace norvale
