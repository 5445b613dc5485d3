/*
 * Tests the GUI lock probe, which looks for app_alive.lock under ProgramData, then Norvale,
 * sessions and the user's SID, and answers Failed, Absent, Free or Held. The GuiLockProbe fixture
 * points ProgramData at a fresh temporary folder for each test, and its helpers build the sessions
 * folder and a lock file with known bytes. Tests that find the file also check that probing leaves
 * its contents and write time unchanged.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/environment.h"
#include "support/held_file.h"
#include "support/scoped_environment.h"
#include "watchdog/lock_probe.h"

namespace norvale {
namespace {

constexpr const char* kSid = "S-1-5-21-0-0-0-1000";

// Building the path from a u8string makes the bytes read as UTF-8, whatever the narrow encoding of
// std::filesystem is.
std::filesystem::path as_path(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string contents_of(const std::string& path) {
  std::ifstream in(as_path(path), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

/// ProgramData pointed at a fresh folder, with the user's sessions folder ready.
class GuiLockProbe : public testing::Test {
 protected:
  // The fixture builds the folder with the same joins it expects gui_lock_path to use.
  std::string session_directory() const {
    return join_path(join_path(join_path(root_.path(), "Norvale"), "sessions"), kSid);
  }

  // The fixed text "pid 4242\n" is what later checks compare against, to show the probe wrote
  // nothing.
  std::string make_lock_file() const {
    std::filesystem::create_directories(as_path(session_directory()));
    const std::string path = join_path(session_directory(), "app_alive.lock");
    std::ofstream(as_path(path), std::ios::binary) << "pid 4242\n";
    return path;
  }

  // root_ is declared before program_data_, so its path exists when the environment override is
  // built, and it outlives the override's restore.
  test::TemporaryDirectory root_;
  test::ScopedEnvironment program_data_{"ProgramData", root_.path()};
};

TEST_F(GuiLockProbe, PathIsDataDirectorySessionsSidLockFile) {
  EXPECT_EQ(gui_lock_path(kSid), join_path(session_directory(), "app_alive.lock"));
}

TEST_F(GuiLockProbe, FailsWithoutDataDirectory) {
  {
    // An empty ProgramData counts as missing: there is no lock path, and the probe answers Failed,
    // as it does when the variable is unset.
    test::ScopedEnvironment empty("ProgramData", "");
    EXPECT_EQ(gui_lock_path(kSid), std::nullopt);
    EXPECT_EQ(probe_gui_lock(kSid), LockProbeResult::Failed);
  }
  test::ScopedEnvironment unset("ProgramData", std::nullopt);
  EXPECT_EQ(probe_gui_lock(kSid), LockProbeResult::Failed);
}

// Each step adds one more folder, and the answer stays Absent; the last check shows the probe
// never creates the file.
TEST_F(GuiLockProbe, AbsentWhenAnyPartOfThePathIsMissing) {
  EXPECT_EQ(probe_gui_lock(kSid), LockProbeResult::Absent);  // no Norvale folder
  std::filesystem::create_directories(as_path(join_path(root_.path(), "Norvale")));
  EXPECT_EQ(probe_gui_lock(kSid), LockProbeResult::Absent);  // no sessions folder
  std::filesystem::create_directories(as_path(session_directory()));
  EXPECT_EQ(probe_gui_lock(kSid), LockProbeResult::Absent);  // no lock file
  EXPECT_FALSE(std::filesystem::exists(as_path(*gui_lock_path(kSid))));
}

TEST_F(GuiLockProbe, FreeLockFileIsLeftUnchanged) {
  const std::string path = make_lock_file();
  // The write time is taken before any probe, so a probe that touched the file would show up in
  // the final comparison.
  const auto written = std::filesystem::last_write_time(as_path(path));

  EXPECT_EQ(probe_gui_lock(kSid), LockProbeResult::Free);
  EXPECT_EQ(probe_gui_lock(kSid), LockProbeResult::Free);  // nothing held over from the first

  EXPECT_EQ(contents_of(path), "pid 4242\n");
  EXPECT_EQ(std::filesystem::last_write_time(as_path(path)), written);
}

// Whoever holds the file, and however: held while they do, free again once they let go, and the
// file itself never changes.
TEST_F(GuiLockProbe, HeldWhileAnotherHolderHasTheFile) {
  using Access = test::HeldFile::Access;
  using Sharing = test::HeldFile::Sharing;
  const std::string path = make_lock_file();
  const auto written = std::filesystem::last_write_time(as_path(path));
  // All four pairings of read-only or read-write access with no sharing or full sharing must read
  // as Held, so the answer does not depend on how the holder opened the file.
  const struct {
    Access access;
    Sharing sharing;
  } holds[] = {{Access::ReadWrite, Sharing::None},
               {Access::Read, Sharing::All},
               {Access::ReadWrite, Sharing::All},
               {Access::Read, Sharing::None}};
  for (const auto& hold : holds) {
    SCOPED_TRACE(testing::Message() << "read-only " << (hold.access == Access::Read) << ", sharing "
                                    << (hold.sharing == Sharing::All));
    {
      const test::HeldFile holder(path, hold.access, hold.sharing);
      ASSERT_TRUE(holder.held());
      EXPECT_EQ(probe_gui_lock(kSid), LockProbeResult::Held);
    }
    // Once the holder leaves its scope, the next probe must see the file Free again before the
    // next pairing is tried.
    EXPECT_EQ(probe_gui_lock(kSid), LockProbeResult::Free);
  }
  EXPECT_EQ(contents_of(path), "pid 4242\n");
  EXPECT_EQ(std::filesystem::last_write_time(as_path(path)), written);
}

// A folder at the lock file's path is Failed, not Absent or Free.
TEST_F(GuiLockProbe, DirectoryInPlaceOfTheFileFails) {
  std::filesystem::create_directories(as_path(*gui_lock_path(kSid)));
  EXPECT_EQ(probe_gui_lock(kSid), LockProbeResult::Failed);
}

}  // namespace
}  // namespace norvale
