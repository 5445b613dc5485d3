#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "platform/pipe_read_end.h"
#include "platform/read_locked_file.h"

namespace norvale {

/// A started core process. Owns what the system gave for it (the process and first-thread
/// handles on Windows, the child's process id elsewhere) and releases that when destroyed;
/// destroying it never stops the process.
class CoreProcess {
 public:
  CoreProcess(CoreProcess&& other) noexcept;
  CoreProcess& operator=(CoreProcess&& other) noexcept;
  CoreProcess(const CoreProcess&) = delete;
  CoreProcess& operator=(const CoreProcess&) = delete;
  ~CoreProcess();

  /// The system's id of the process.
  std::uint32_t id() const;

  /// Asks the system to end the process with exit code 1 (elsewhere: SIGKILL). A refusal, for
  /// instance because the process has already ended, is ignored.
  void terminate();

  /// Waits without a time limit for the process to end and reads its exit code; failures are
  /// ignored and the exit code is not used.
  void wait();

  /// Without waiting: true when the process has ended and its exit code could be read; false
  /// when it still runs or the system could not tell.
  bool has_exited();

 private:
  friend CoreLaunchResult launch_core(const ReadLockedFile& image, const CoreCommand& command);

#ifdef _WIN32
  CoreProcess(void* process, void* thread, std::uint32_t id)
      : process_(process), thread_(thread), id_(id) {}
  void* process_ = nullptr;
  void* thread_ = nullptr;
  std::uint32_t id_ = 0;
#else
  explicit CoreProcess(int pid) : pid_(pid) {}
  int pid_ = -1;
  bool waited_ = false;  // once reaped the id may belong to another process
#endif
};

/// What to start: the core's path and its one argument, also written as the single command line
/// that Windows passes to a new process.
struct CoreCommand {
  std::string path;
  std::string arg;
  std::string command_line;
};

/// A started core and the read end of the pipe that carries its standard error.
struct CoreLaunch {
  CoreProcess process;
  PipeReadEnd error_output;
};

/// The outcome of `launch_core`: the started core, or the system error code of the failure.
class CoreLaunchResult {
 public:
  CoreLaunchResult(CoreLaunch launch) : outcome_(std::move(launch)) {}
  CoreLaunchResult(std::uint32_t error_code) : outcome_(error_code) {}

  /// The started core; none when the launch failed.
  CoreLaunch* launch() { return std::get_if<CoreLaunch>(&outcome_); }
  /// The system error code of a failed launch; 0 after success.
  std::uint32_t error_code() const {
    const auto* code = std::get_if<std::uint32_t>(&outcome_);
    return code != nullptr ? *code : 0;
  }

 private:
  std::variant<CoreLaunch, std::uint32_t> outcome_;
};

/// Starts `image`, already opened and checked, as a new process with `command.arg` as its one
/// argument, the caller's environment, working directory, standard input and standard output,
/// and its standard error going into a new pipe. Only that pipe's write end is handed to the
/// child, and this process's copy of it is closed before returning, so the read end reports the
/// end of the stream once the child's copies are gone. Blocks until the system has created (and
/// elsewhere than on Windows, executed) the process.
CoreLaunchResult launch_core(const ReadLockedFile& image, const CoreCommand& command);

}  // namespace norvale
