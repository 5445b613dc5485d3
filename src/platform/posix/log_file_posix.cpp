/*
 * Appends to a log through one descriptor opened with O_APPEND, so every write lands at the end;
 * moves hand the descriptor over leaving -1, and close runs once per descriptor.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/log_file.h"

namespace norvale {

std::optional<LogFile> LogFile::open(const std::string& path) {
  int descriptor;
  do {
    // Retried while interrupted; mode 0644 applies only when the file is created.
    descriptor = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return std::nullopt;
  return LogFile(descriptor);
}

LogFile::LogFile(LogFile&& other) noexcept : native_(other.native_) {
  other.native_ = -1;
}

LogFile& LogFile::operator=(LogFile&& other) noexcept {
  if (this != &other) {
    close();
    native_ = other.native_;
    other.native_ = -1;
  }
  return *this;
}

LogFile::~LogFile() {
  close();
}

void LogFile::close() {
  if (native_ >= 0) ::close(native_);
  native_ = -1;
}

std::optional<std::uint64_t> LogFile::size() const {
  struct stat status {};
  // A moved-from object holds -1, so fstat fails and none is returned.
  if (::fstat(native_, &status) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(status.st_size);
}

bool LogFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(native_, bytes.data(), bytes.size());
    // A write of 0 bytes ends the loop as a failure, so it cannot spin.
    if (written <= 0) {
      if (written < 0 && errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool rename_replacing(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

bool delete_file(const std::string& path) {
  return ::unlink(path.c_str()) == 0;
}

bool create_directories(const std::string& path) {
  std::error_code error;
  // The error is ignored and the directory check decides: an existing directory gives true, a
  // plain file at path gives false.
  std::filesystem::create_directories(path, error);
  return std::filesystem::is_directory(path, error);
}

}  // namespace norvale
