/*
 * Probes whether another process holds a lock file: stat tells whether it exists, then a
 * read-write open and a non-blocking exclusive flock tell whether someone holds it, and the
 * descriptor is closed on return.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/lock_file.h"

namespace norvale {

namespace {

/// An open file descriptor, closed when done.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  // A failed open leaves a negative value, which is not closed.
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

LockProbeResult probe_lock_file(const std::string& path) {
  struct stat attributes {};
  if (stat(path.c_str(), &attributes) != 0) return LockProbeResult::Absent;
  const FileDescriptor file(open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) return LockProbeResult::Failed;
  if (flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
    // Any other flock error counts as Failed.
    return errno == EWOULDBLOCK ? LockProbeResult::Held : LockProbeResult::Failed;
  }
  // Closing the descriptor drops the lock.
  return LockProbeResult::Free;
}

}  // namespace norvale
