/*
 * Owns a pipe's read descriptor: moves pass it on and leave -1, and reads retry after signal
 * interruptions.
 */
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/pipe_read_end.h"

namespace norvale {

PipeReadEnd::PipeReadEnd(PipeReadEnd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

PipeReadEnd& PipeReadEnd::operator=(PipeReadEnd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

PipeReadEnd::~PipeReadEnd() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::size_t> PipeReadEnd::read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t count = ::read(fd_, buffer, size);
    // A count of 0 is the end of the stream and is passed through unchanged.
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return std::nullopt;
  }
}

}  // namespace norvale
