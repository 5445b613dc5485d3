/*
 * Forks a child that drops to uid and gid 65534 when running as root, then runs the work. The
 * work's return value comes back as the child's exit status.
 */
#include "support/ordinary_user.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

namespace norvale::test {

int exit_code_as_ordinary_user(const std::function<int()>& work) {
  constexpr uid_t kNobody = 65534;
  constexpr int kCouldNotDrop = 125;
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    // The group is changed first, since the process can no longer change it once it has given up
    // root.
    if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(kCouldNotDrop);
    _exit(work());
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  // A work result of 125 cannot be told apart from a failed drop and also gives -1.
  return WEXITSTATUS(status) == kCouldNotDrop ? -1 : WEXITSTATUS(status);
}

}  // namespace norvale::test
#endif
