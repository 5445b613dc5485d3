/*
 * Hands back the unterminated tail and leaves the splitter empty, ready for another stream.
 */
#include "service/line_splitter.h"

#include <utility>

namespace norvale {

std::optional<std::string> LineSplitter::finish() {
  if (pending_.empty()) return std::nullopt;
  std::string line;
  line.swap(pending_);
  return line;
}

}  // namespace norvale
