#pragma once

#include <string_view>

namespace norvale {

/// Where the watchdog's decisions are written. Implementations never fail toward the caller and
/// are safe to call from any thread.
class LogSink {
 public:
  virtual ~LogSink() = default;
  /// Writes one message (UTF-8, no prefix, no line end).
  virtual void append(std::string_view message) = 0;
};

}  // namespace norvale
