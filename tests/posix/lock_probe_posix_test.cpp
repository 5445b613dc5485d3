// The native stand-in of the lock probe refuses what an ordinary user cannot open for writing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/ordinary_user.h"
#include "support/scoped_environment.h"
#include "watchdog/lock_probe.h"

namespace norvale {
namespace {

constexpr const char* kSid = "S-1-5-21-0-0-0-1000";

// Root may open any file for writing, so the probe runs with an ordinary user's rights.
TEST(GuiLockProbeFlock, ReadOnlyFileFails) {
  namespace fs = std::filesystem;
  test::TemporaryDirectory root;
  test::ScopedEnvironment program_data("ProgramData", root.path());
  const fs::path path = *gui_lock_path(kSid);
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "alive";
  for (fs::path p = path.parent_path(); p != fs::path(root.path()).parent_path();
       p = p.parent_path()) {
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  }
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

  EXPECT_EQ(test::exit_code_as_ordinary_user([] { return static_cast<int>(probe_gui_lock(kSid)); }),
            static_cast<int>(LockProbeResult::Failed));
}

}  // namespace
}  // namespace norvale
