/*
 * Wraps a Windows file handle opened for appending, as a log: `open` creates the file if it is
 * absent, `write` pushes bytes until all are written, and `size` reports the current length. One
 * LogFile owns the handle at a time; a move hands it over and leaves INVALID_HANDLE_VALUE behind,
 * which `close` and the destructor skip. The free functions rename with replacement, delete a file
 * and create a directory chain, each taking a UTF-8 path converted to UTF-16.
 */
#include <windows.h>

#include <filesystem>
#include <limits>
#include <system_error>

#include "platform/log_file.h"
#include "platform/windows/wide_text.h"

namespace norvale {

std::optional<LogFile> LogFile::open(const std::string& path) {
  // Append-only access makes every write land at the end of the file, whoever else writes to it.
  HANDLE handle = CreateFileW(to_wide(path).c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  return LogFile(handle);
}

LogFile::LogFile(LogFile&& other) noexcept : native_(other.native_) {
  other.native_ = INVALID_HANDLE_VALUE;
}

LogFile& LogFile::operator=(LogFile&& other) noexcept {
  if (this != &other) {
    // Closing first releases the handle this object held, which would otherwise leak when it is
    // overwritten.
    close();
    native_ = other.native_;
    other.native_ = INVALID_HANDLE_VALUE;
  }
  return *this;
}

LogFile::~LogFile() {
  close();
}

void LogFile::close() {
  if (native_ != INVALID_HANDLE_VALUE) CloseHandle(native_);
  native_ = INVALID_HANDLE_VALUE;
}

std::optional<std::uint64_t> LogFile::size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(native_, &size)) return std::nullopt;
  return static_cast<std::uint64_t>(size.QuadPart);
}

bool LogFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    // WriteFile takes a DWORD count, so a view over 4 GiB goes out in pieces of at most DWORD max
    // bytes each.
    const DWORD chunk = bytes.size() > std::numeric_limits<DWORD>::max()
                            ? std::numeric_limits<DWORD>::max()
                            : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    // A write that reports zero bytes would never shrink the view, so it counts as a failure
    // instead of looping forever.
    if (!WriteFile(native_, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

bool rename_replacing(const std::string& from, const std::string& to) {
  return MoveFileExW(to_wide(from).c_str(), to_wide(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool delete_file(const std::string& path) {
  return DeleteFileW(to_wide(path).c_str()) != 0;
}

bool create_directories(const std::string& path) {
  const std::filesystem::path native(to_wide(path));
  std::error_code error;
  std::filesystem::create_directories(native, error);
  // Success is judged by whether a directory exists afterwards, so a path that already existed
  // counts as success and one naming a file does not.
  return std::filesystem::is_directory(native, error);
}

}  // namespace norvale
