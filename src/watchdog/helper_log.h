#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/log_file.h"
#include "platform/utc_clock.h"
#include "watchdog/log_sink.h"

namespace norvale {

/// The helper's diagnostic log: every message is echoed to standard error and appended with a
/// UTC timestamp to `helper.log` in the data directory, which is rotated into `helper.log.1` and
/// `helper.log.2` once it reaches 1 MiB. Nothing is ever reported to the caller; at worst a
/// record is lost. Safe for concurrent use: one lock covers opening, rotating and writing.
class HelperLog final : public LogSink {
 public:
  /// Reads the wall clock for the record timestamps.
  using Clock = std::function<UtcTime()>;

  /// `helper.log` is rotated before a record is written once its size reaches this many bytes.
  static constexpr std::uint64_t kRotationSize = 1'048'576;

  /// A log that takes its timestamps from the system clock.
  HelperLog();
  /// A log that takes its timestamps from `clock`.
  explicit HelperLog(Clock clock);

  HelperLog(const HelperLog&) = delete;
  HelperLog& operator=(const HelperLog&) = delete;

  void append(std::string_view message) override;

 private:
  std::optional<LogFile> open_current() const;
  void rotate();

  Clock clock_;
  std::mutex mutex_;
  std::optional<LogFile> file_;
};

/// The process-wide helper log, created on first use and never destroyed.
HelperLog& helper_log();

}  // namespace norvale
