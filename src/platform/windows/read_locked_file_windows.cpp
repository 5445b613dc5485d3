#include <windows.h>

#include <utility>

#include "platform/read_locked_file.h"
#include "platform/windows/wide_text.h"

namespace norvale {

std::optional<ReadLockedFile> ReadLockedFile::open(const std::string& path) {
  // The system would read such a path only up to the NUL, which names another file.
  if (path.find('\0') != std::string::npos) {
    SetLastError(ERROR_INVALID_NAME);
    return std::nullopt;
  }
  // Others may read, but neither write, rename nor delete while this is open. Without backup
  // semantics a directory cannot be opened at all.
  HANDLE handle = CreateFileW(to_wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  return ReadLockedFile(handle);
}

ReadLockedFile::ReadLockedFile(ReadLockedFile&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

ReadLockedFile& ReadLockedFile::operator=(ReadLockedFile&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) CloseHandle(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

ReadLockedFile::~ReadLockedFile() {
  if (handle_ != nullptr) CloseHandle(handle_);
}

std::optional<std::size_t> ReadLockedFile::read(char* buffer, std::size_t size) {
  const DWORD wanted = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
  DWORD count = 0;
  if (!ReadFile(handle_, buffer, wanted, &count, nullptr)) return std::nullopt;
  return count;
}

}  // namespace norvale
