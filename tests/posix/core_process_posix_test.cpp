/*
 * Tests the POSIX core launch path by running helper tools found with test::tool_path and watching
 * the results through pipes, waitpid and an OutputRing that collects a core's error output. The
 * first test checks that a new core inherits no stray descriptor. The second checks that the core
 * keeps running after its CoreSupervisor is destroyed. The third checks that launch_core runs the
 * file held by a ReadLockedFile even after its path has been replaced.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core_process.h"
#include "platform/environment.h"
#include "service/core_output_capture.h"
#include "service/core_supervisor.h"
#include "service/file_digest.h"
#include "service/output_ring.h"
#include "support/scoped_environment.h"
#include "support/tool_path.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;

TEST(CoreProcessPosix, CoreInheritsNoDescriptorButItsStandardStreams) {
  // Stands for another core's pipe that happens to be open, without close-on-exec, while this
  // core is created.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // The read end is non-blocking so that, if a write end were still open somewhere, the later read
  // would return at once instead of hanging.
  ASSERT_EQ(::fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);

  OutputRing ring;
  const std::string path = test::tool_path("norvale-demo-core");
  CoreSupervisor supervisor(file_digest_hex(path), ring);
  // An empty string from start_core means success. The core must be running before the parent
  // closes its write end, otherwise inheritance could not be observed.
  ASSERT_EQ(supervisor.start_core(path, "x"), "");
  ASSERT_TRUE(supervisor.core_still_running());
  ::close(ends[1]);
  // With a copy of the write end alive in the core, this would fail with EAGAIN instead.
  char byte = 0;
  // A return of 0 is end of file, which read gives only once every write end, including any copy
  // in the core, is closed.
  EXPECT_EQ(::read(ends[0], &byte, 1), 0);
  ::close(ends[0]);

  supervisor.stop_core();
  // The wait must succeed within 60 seconds, so the captures of the stopped core have finished
  // before the test ends.
  EXPECT_TRUE(supervisor.wait_for_captures(60s));
}

TEST(CoreProcessPosix, DiscardingTheSupervisorLeavesTheCoreRunning) {
  const std::string path = test::tool_path("norvale-demo-core");
  int pid = 0;
  {
    // The process-wide ring, since the core and its capture outlive this supervisor.
    CoreSupervisor supervisor(file_digest_hex(path), output_ring());
    ASSERT_EQ(supervisor.start_core(path, "outlives"), "");
    // The pid is taken while the supervisor exists; once the scope ends, this number is the only
    // handle on the core.
    pid = static_cast<int>(*supervisor.core_process_id());
  }
  int status = 0;
  // With WNOHANG, waitpid returns 0 for a child that exists and has not yet exited, so the core
  // survived the supervisor's destructor.
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "still running";
  ::kill(pid, SIGKILL);
  // The test kills and reaps the core itself so no child is left behind.
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
}

TEST(CoreProcessPosix, LaunchesTheFileThatWasOpenedEvenIfThePathChangesAfterwards) {
  test::TemporaryDirectory directory;
  const std::filesystem::path core = std::filesystem::path(directory.path()) / "core";
  std::filesystem::copy_file(test::tool_path("norvale-arg-echo"), core);
  const std::filesystem::path impostor = std::filesystem::path(directory.path()) / "impostor";
  std::filesystem::copy_file(test::tool_path("norvale-error-writer"), impostor);

  // The file is opened and read-locked before the rename, so image refers to the arg-echo copy.
  std::optional<ReadLockedFile> image = ReadLockedFile::open(core.string());
  ASSERT_TRUE(image);
  // After this rename the path names the error-writer copy, so a launch that reopened the path
  // would run that copy instead.
  std::filesystem::rename(impostor, core);

  CoreLaunchResult result = launch_core(*image, CoreCommand{core.string(), "hashed", ""});
  CoreLaunch* launch = result.launch();
  ASSERT_NE(launch, nullptr) << result.error_code();
  OutputRing ring;
  capture_core_output(std::move(launch->error_output), ring);
  launch->process.wait();
  // Only the arg-echo copy prints these two lines for the single argument.
  EXPECT_EQ(ring.entries(), (std::vector<std::string>{"argc=1\n", "[hashed]\n"}));
}

}  // namespace
}  // namespace norvale
