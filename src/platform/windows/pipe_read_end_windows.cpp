/*
 * Owns the read end of a pipe, moved like a unique owner with nullptr as the empty state. `read`
 * blocks until at least one byte arrives, returns 0 once the writer has closed its end, and
 * returns none on any other error.
 */
#include <windows.h>

#include <utility>

#include "platform/pipe_read_end.h"

namespace norvale {

PipeReadEnd::PipeReadEnd(PipeReadEnd&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

PipeReadEnd& PipeReadEnd::operator=(PipeReadEnd&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) CloseHandle(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

PipeReadEnd::~PipeReadEnd() {
  if (handle_ != nullptr) CloseHandle(handle_);
}

std::optional<std::size_t> PipeReadEnd::read(char* buffer, std::size_t size) {
  // A request above MAXDWORD bytes is trimmed, so the caller sees a shorter count and reads again.
  const DWORD wanted = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
  for (;;) {
    DWORD count = 0;
    if (ReadFile(handle_, buffer, wanted, &count, nullptr)) {
      // A writer's zero-length write completes a read with nothing; only a closed pipe ends it.
      if (count == 0) continue;
      return count;
    }
    if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
    return std::nullopt;
  }
}

}  // namespace norvale
