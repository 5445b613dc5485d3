#pragma once

#include <string_view>

namespace norvale {

/// Writes `text` to the process's standard error in one write, so that lines from concurrent
/// callers stay whole. Does nothing when standard error is not attached; failures are ignored.
void write_standard_error(std::string_view text);

}  // namespace norvale
