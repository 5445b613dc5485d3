#pragma once

#include <cstddef>
#include <optional>

namespace norvale {

class ReadLockedFile;
struct CoreCommand;
class CoreLaunchResult;

/// The reading end of an anonymous pipe. Owns the handle and closes it when destroyed, which
/// tells a writer that nobody reads any more.
class PipeReadEnd {
 public:
  PipeReadEnd(PipeReadEnd&& other) noexcept;
  PipeReadEnd& operator=(PipeReadEnd&& other) noexcept;
  PipeReadEnd(const PipeReadEnd&) = delete;
  PipeReadEnd& operator=(const PipeReadEnd&) = delete;
  ~PipeReadEnd();

  /// Blocks until bytes arrive: their count; 0 once every write end is closed (the end of the
  /// stream); none on any other read failure.
  std::optional<std::size_t> read(char* buffer, std::size_t size);

 private:
  friend CoreLaunchResult launch_core(const ReadLockedFile& image, const CoreCommand& command);

#ifdef _WIN32
  explicit PipeReadEnd(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
#else
  explicit PipeReadEnd(int fd) : fd_(fd) {}
  int fd_ = -1;
#endif
};

}  // namespace norvale
