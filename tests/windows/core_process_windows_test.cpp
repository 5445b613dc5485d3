#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "service/core_supervisor.h"
#include "service/file_digest.h"
#include "service/output_ring.h"
#include "support/tool_path.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;

/// A handle on a process opened from outside the supervisor, to see how it ended.
struct Watched {
  explicit Watched(std::uint32_t id)
      : handle(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id)) {}
  ~Watched() {
    if (handle != nullptr) CloseHandle(handle);
  }
  bool ended() const { return WaitForSingleObject(handle, 0) == WAIT_OBJECT_0; }
  DWORD exit_code() const {
    DWORD code = 0;
    GetExitCodeProcess(handle, &code);
    return code;
  }
  HANDLE handle;
};

struct DemoCore {
  DemoCore()
      : path(test::tool_path("norvale-demo-core")), supervisor(file_digest_hex(path), ring) {}
  ~DemoCore() {
    supervisor.stop_core();
    EXPECT_TRUE(supervisor.wait_for_captures(60s));
  }
  OutputRing ring;
  std::string path;
  CoreSupervisor supervisor;
};

TEST(CoreProcessWindows, RestartAndStopTerminateWithExitCodeOneAndWait) {
  DemoCore core;
  ASSERT_EQ(core.supervisor.start_core(core.path, "one"), "");
  Watched first(*core.supervisor.core_process_id());
  ASSERT_NE(first.handle, nullptr);
  EXPECT_FALSE(first.ended());

  ASSERT_EQ(core.supervisor.start_core(core.path, "two"), "");
  // Already over when the start returns: the old core was waited for, not only told to end.
  EXPECT_TRUE(first.ended());
  EXPECT_EQ(first.exit_code(), 1u);

  Watched second(*core.supervisor.core_process_id());
  ASSERT_NE(second.handle, nullptr);
  EXPECT_EQ(core.supervisor.stop_core(), "");
  EXPECT_TRUE(second.ended());
  EXPECT_EQ(second.exit_code(), 1u);
}

TEST(CoreProcessWindows, DiscardingTheSupervisorLeavesTheCoreRunning) {
  const std::string path = test::tool_path("norvale-demo-core");
  HANDLE process = nullptr;
  {
    // The process-wide ring, since the core and its capture outlive this supervisor.
    CoreSupervisor supervisor(file_digest_hex(path), output_ring());
    ASSERT_EQ(supervisor.start_core(path, "outlives"), "");
    process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, *supervisor.core_process_id());
    ASSERT_NE(process, nullptr);
  }
  EXPECT_EQ(WaitForSingleObject(process, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "still running";
  TerminateProcess(process, 1);
  WaitForSingleObject(process, INFINITE);
  CloseHandle(process);
}

TEST(CoreProcessWindows, CoreInheritsNoOtherInheritableHandle) {
  // Stands for another core's pipe that happens to be open while this core is created.
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inheritable, 0));

  DemoCore core;
  ASSERT_EQ(core.supervisor.start_core(core.path, "x"), "");
  ASSERT_TRUE(core.supervisor.core_still_running());
  CloseHandle(write_end);
  // With no copy of the write end left in the running core, the pipe is broken at once.
  DWORD available = 0;
  EXPECT_FALSE(PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  CloseHandle(read_end);
}

}  // namespace
}  // namespace norvale
