#include "watchdog/helper_log.h"

#include <string>
#include <utility>

#include "platform/environment.h"
#include "platform/standard_error.h"
#include "watchdog/data_directory.h"
#include "watchdog/helper_log_timestamp.h"

namespace norvale {

namespace {

constexpr std::string_view kPrefix = "[watchdog] ";
constexpr std::string_view kCurrentName = "helper.log";
constexpr std::string_view kPreviousName = "helper.log.1";
constexpr std::string_view kOldestName = "helper.log.2";

/// The data directory, created with its missing parents on the way. This is the one place that
/// creates it; a failed creation is left for the open that follows to run into.
std::optional<std::string> resolve_data_directory() {
  std::optional<std::string> directory = data_directory_path();
  if (directory) create_directories(*directory);
  return directory;
}

}  // namespace

HelperLog::HelperLog() : HelperLog(&utc_now) {}

HelperLog::HelperLog(Clock clock) : clock_(std::move(clock)) {}

void HelperLog::append(std::string_view message) {
  std::string line;
  line.reserve(kPrefix.size() + message.size() + 1);
  line.append(kPrefix).append(message).push_back('\n');
  write_standard_error(line);

  const std::optional<std::string> timestamp = format_log_timestamp(clock_());
  if (!timestamp) return;
  std::string record;
  record.reserve(timestamp->size() + 1 + line.size());
  record.append(*timestamp).append(1, '\t').append(line);

  const std::lock_guard lock(mutex_);
  if (!file_) {
    file_ = open_current();
    if (!file_) return;
  }
  // Checking before the write makes the record that finds the file full the first of the next.
  const std::optional<std::uint64_t> size = file_->size();
  if (size && *size >= kRotationSize) {
    rotate();
    if (!file_) return;
  }
  file_->write(record);
}

std::optional<LogFile> HelperLog::open_current() const {
  const std::optional<std::string> directory = resolve_data_directory();
  if (!directory) return std::nullopt;
  return LogFile::open(join_path(*directory, std::string(kCurrentName)));
}

void HelperLog::rotate() {
  file_.reset();
  if (const std::optional<std::string> directory = resolve_data_directory()) {
    const std::string current = join_path(*directory, std::string(kCurrentName));
    const std::string previous = join_path(*directory, std::string(kPreviousName));
    const std::string oldest = join_path(*directory, std::string(kOldestName));
    // Each step goes ahead whatever became of the one before. A file that is missing simply
    // fails to move; when the current file cannot be moved, it is reopened and stays full, so the
    // next record tries again.
    delete_file(oldest);
    rename_replacing(previous, oldest);
    rename_replacing(current, previous);
  }
  file_ = open_current();
}

HelperLog& helper_log() {
  static HelperLog* const log = new HelperLog();
  return *log;
}

}  // namespace norvale
