// The native stand-in of the lock probe: an exclusive non-blocking flock.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/scoped_environment.h"
#include "watchdog/lock_probe.h"

namespace norvale {
namespace {

constexpr const char* kSid = "S-1-5-21-0-0-0-1000";

TEST(GuiLockProbeFlock, HeldWhileAnotherOpenFileHoldsTheLock) {
  test::TemporaryDirectory root;
  test::ScopedEnvironment program_data("ProgramData", root.path());
  const std::string path = *gui_lock_path(kSid);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << "alive";

  for (const int mode : {O_RDONLY, O_RDWR}) {
    const int holder = open(path.c_str(), mode | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    for (const int lock : {LOCK_EX, LOCK_SH}) {
      ASSERT_EQ(flock(holder, lock), 0);
      EXPECT_EQ(probe_gui_lock(kSid), LockProbeResult::Held) << mode << " " << lock;
    }
    // An open file without a lock is not a holder here.
    ASSERT_EQ(flock(holder, LOCK_UN), 0);
    EXPECT_EQ(probe_gui_lock(kSid), LockProbeResult::Free);
    close(holder);
  }
}

// Root opens any file for writing, so the probe runs in a child with an ordinary user's rights.
TEST(GuiLockProbeFlock, ReadOnlyFileFails) {
  test::TemporaryDirectory root;
  test::ScopedEnvironment program_data("ProgramData", root.path());
  const std::string path = *gui_lock_path(kSid);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << "alive";
  for (std::filesystem::path p = path; p != std::filesystem::path(root.path()).parent_path();
       p = p.parent_path()) {
    chmod(p.c_str(), 0755);
  }
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    constexpr uid_t kNobody = 65534;
    if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(100);
    _exit(static_cast<int>(probe_gui_lock(kSid)));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(LockProbeResult::Failed));
}

}  // namespace
}  // namespace norvale
