/*
 * Opens a file read-only and owns its descriptor; moves hand it over leaving -1, the destructor
 * closes it, and reads retry after signal interruptions.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/read_locked_file.h"

namespace norvale {

std::optional<ReadLockedFile> ReadLockedFile::open(const std::string& path) {
  // The system would read such a path only up to the NUL, which names another file.
  if (path.find('\0') != std::string::npos) {
    // Set so a caller reading errno after a none sees why, as it would after a failed open.
    errno = EINVAL;
    return std::nullopt;
  }
  // O_NOCTTY keeps a terminal device from becoming this process's controlling terminal.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  return ReadLockedFile(fd);
}

ReadLockedFile::ReadLockedFile(ReadLockedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

ReadLockedFile& ReadLockedFile::operator=(ReadLockedFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ReadLockedFile::~ReadLockedFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::size_t> ReadLockedFile::read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t count = ::read(fd_, buffer, size);
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return std::nullopt;
  }
}

}  // namespace norvale
