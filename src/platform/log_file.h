#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norvale {

/// An open log file that every write appends to. The file is shared for reading, writing and
/// deletion, so readers and other writers may hold it while it is open here. Not safe for
/// concurrent use; callers serialise access.
class LogFile {
 public:
  /// Opens `path` for appending, creating it when missing and never truncating it; none when the
  /// file cannot be opened.
  static std::optional<LogFile> open(const std::string& path);

  LogFile(LogFile&& other) noexcept;
  LogFile& operator=(LogFile&& other) noexcept;
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile();

  /// The file's current size in bytes; none when the query fails.
  std::optional<std::uint64_t> size() const;

  /// Appends all of `bytes` at the end of the file; false when a write fails, in which case the
  /// unwritten rest is dropped.
  bool write(std::string_view bytes);

 private:
#ifdef _WIN32
  using Native = void*;
#else
  using Native = int;
#endif
  explicit LogFile(Native native) : native_(native) {}
  void close();

  Native native_;
};

/// Renames `from` to `to`, replacing a file of that name; false on failure.
bool rename_replacing(const std::string& from, const std::string& to);

/// Deletes the file `path`; false on failure, including when it does not exist.
bool delete_file(const std::string& path);

/// Creates the directory `path` and every missing parent; true when it exists afterwards.
bool create_directories(const std::string& path);

}  // namespace norvale
