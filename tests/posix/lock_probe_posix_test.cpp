// The native stand-in of the lock probe: an exclusive non-blocking flock.
#include <fcntl.h>
#include <sys/file.h>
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

}  // namespace
}  // namespace norvale
