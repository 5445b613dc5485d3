#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace norvale {

class ReadLockedFile;
struct CoreCommand;
class CoreLaunchResult;
CoreLaunchResult launch_core(const ReadLockedFile& image, const CoreCommand& command);

/// A file opened for reading such that others may go on reading it but may not write, rename or
/// delete it while it is open (on Windows a share mode of read only; elsewhere the file is simply
/// held open). Owns the handle and closes it when destroyed.
class ReadLockedFile {
 public:
  /// Opens the file at `path` (UTF-8). None when it cannot be opened: missing, a directory on
  /// Windows, access denied, or a path containing a NUL character.
  static std::optional<ReadLockedFile> open(const std::string& path);

  ReadLockedFile(ReadLockedFile&& other) noexcept;
  ReadLockedFile& operator=(ReadLockedFile&& other) noexcept;
  ReadLockedFile(const ReadLockedFile&) = delete;
  ReadLockedFile& operator=(const ReadLockedFile&) = delete;
  ~ReadLockedFile();

  /// Reads up to `size` bytes from the current position: the count read, 0 at the end of the
  /// file, none when the read failed (a directory elsewhere than on Windows fails here).
  std::optional<std::size_t> read(char* buffer, std::size_t size);

 private:
  // The launcher starts the very file that was opened, through this handle.
  friend CoreLaunchResult launch_core(const ReadLockedFile& image, const CoreCommand& command);

#ifdef _WIN32
  explicit ReadLockedFile(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
#else
  explicit ReadLockedFile(int fd) : fd_(fd) {}
  int fd_ = -1;
#endif
};

}  // namespace norvale
