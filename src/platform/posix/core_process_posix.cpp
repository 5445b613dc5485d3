#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <utility>

#include "platform/core_process.h"
#include "platform/posix/unique_fd.h"

extern char** environ;

namespace norvale {

namespace {

/// A descriptor that redirecting the child's standard error cannot overwrite: above 0, 1 and 2,
/// which may be free in a process that runs without standard streams.
bool move_above_standard_streams(UniqueFd& fd) {
  if (fd.get() > STDERR_FILENO) return true;
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return false;
  fd.reset(moved);
  return true;
}

// Everything below runs in the child between fork and exec, where only async-signal-safe calls
// are allowed: no allocation, no locks.

[[noreturn]] void report_and_exit(int report_fd, int error) {
  const char* bytes = reinterpret_cast<const char*>(&error);
  std::size_t left = sizeof error;
  while (left > 0) {
    const ssize_t written = ::write(report_fd, bytes, left);
    if (written > 0) {
      bytes += written;
      left -= static_cast<std::size_t>(written);
    } else if (written < 0 && errno != EINTR) {
      break;
    }
  }
  ::_exit(127);
}

[[noreturn]] void become_core(int image_fd, int error_write, int report_write, char* const argv[]) {
  // Handlers of this process must not run in the child; the core starts with default
  // dispositions (ignored signals stay ignored, as across any exec) and nothing blocked.
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0) continue;
    if (current.sa_handler == SIG_IGN || current.sa_handler == SIG_DFL) continue;
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(signal, &fallback, nullptr);
  }
  sigset_t none;
  ::sigemptyset(&none);

  if (image_fd == STDERR_FILENO) image_fd = ::fcntl(image_fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (image_fd < 0) report_and_exit(report_write, errno);
  if (::dup2(error_write, STDERR_FILENO) < 0) report_and_exit(report_write, errno);
  // Only the three standard streams reach the core, whatever else this process holds open.
  ::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::fexecve(image_fd, argv, environ);
  report_and_exit(report_write, errno);
}

int wait_for(int pid, int options) {
  for (;;) {
    int status = 0;
    const int result = ::waitpid(pid, &status, options);
    if (result >= 0 || errno != EINTR) return result;
  }
}

}  // namespace

CoreProcess::CoreProcess(CoreProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), waited_(other.waited_) {}

CoreProcess& CoreProcess::operator=(CoreProcess&& other) noexcept {
  if (this != &other) {
    pid_ = std::exchange(other.pid_, -1);
    waited_ = other.waited_;
  }
  return *this;
}

CoreProcess::~CoreProcess() {
  // Reaps a core that has already ended so it leaves no zombie; a running one is left alone.
  if (pid_ > 0 && !waited_) wait_for(pid_, WNOHANG);
}

std::uint32_t CoreProcess::id() const {
  return static_cast<std::uint32_t>(pid_);
}

void CoreProcess::terminate() {
  if (pid_ > 0 && !waited_) ::kill(pid_, SIGKILL);
}

void CoreProcess::wait() {
  if (pid_ <= 0 || waited_) return;
  wait_for(pid_, 0);
  // Even after a failed wait the id must not be signalled again: it may have been reused.
  waited_ = true;
}

bool CoreProcess::has_exited() {
  if (pid_ <= 0) return false;
  if (waited_) return true;
  if (wait_for(pid_, WNOHANG) != pid_) return false;
  waited_ = true;
  return true;
}

CoreLaunchResult launch_core(const ReadLockedFile& image, const CoreCommand& command) {
  int error_pipe[2];
  if (::pipe2(error_pipe, O_CLOEXEC) != 0) return static_cast<std::uint32_t>(errno);
  UniqueFd error_read(error_pipe[0]);
  UniqueFd error_write(error_pipe[1]);
  int report_pipe[2];
  if (::pipe2(report_pipe, O_CLOEXEC) != 0) return static_cast<std::uint32_t>(errno);
  UniqueFd report_read(report_pipe[0]);
  UniqueFd report_write(report_pipe[1]);
  if (!move_above_standard_streams(error_write) || !move_above_standard_streams(report_write)) {
    return static_cast<std::uint32_t>(errno);
  }

  std::string path = command.path;
  std::string arg = command.arg;
  char* const argv[] = {path.data(), arg.data(), nullptr};

  // Blocked across fork so that no handler of this process runs in the child before it has
  // reset them; restored right after in the parent.
  sigset_t all;
  sigset_t previous;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const int pid = ::fork();
  if (pid == 0) become_core(image.fd_, error_write.get(), report_write.get(), argv);
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return static_cast<std::uint32_t>(fork_error);

  error_write.reset();
  report_write.reset();
  // The report pipe closes on a successful exec; otherwise it carries the child's errno.
  int child_error = 0;
  std::size_t received = 0;
  while (received < sizeof child_error) {
    const ssize_t count =
        ::read(report_read.get(), reinterpret_cast<char*>(&child_error) + received,
               sizeof child_error - received);
    if (count > 0) {
      received += static_cast<std::size_t>(count);
    } else if (count == 0 || errno != EINTR) {
      break;
    }
  }
  if (received == sizeof child_error) {
    wait_for(pid, 0);
    return static_cast<std::uint32_t>(child_error);
  }
  return CoreLaunch{CoreProcess(pid), PipeReadEnd(error_read.release())};
}

}  // namespace norvale
