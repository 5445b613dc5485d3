// The lock probe against files that another process really holds.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/windows/wide_text.h"
#include "support/scoped_environment.h"
#include "support/tool_path.h"
#include "watchdog/lock_probe.h"

namespace norvale {
namespace {

// The session folder name the lock path is built from; PathUsesBackslashes expects it verbatim in
// the path.
constexpr const char* kSid = "S-1-5-21-0-0-0-1000";

/// A handle closed when done.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  // Lets CreatePipe fill the member directly. The old value is overwritten without being closed,
  // so this is only used on an empty Handle.
  HANDLE* out() { return &handle_; }
  void reset(HANDLE handle = nullptr) {
    // Both null and INVALID_HANDLE_VALUE count as empty, since failed Windows calls return one or
    // the other.
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

/// The file-holder test child: holds the file open with the given access and sharing from
/// construction until destruction.
class FileHolder {
 public:
  FileHolder(const std::string& path, const char* access, const char* share) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle child_stdin;
    Handle child_stdout;
    // The parent keeps the write end of the child's input and the read end of its output; the
    // child's ends are locals, closed once the child holds its own copies.
    if (!CreatePipe(child_stdin.out(), stdin_.out(), &inherit, 0) ||
        !CreatePipe(stdout_.out(), child_stdout.out(), &inherit, 0)) {
      ADD_FAILURE() << "pipes: " << GetLastError();
      return;
    }
    // Only the child's ends may be inherited. If the parent's write end were inherited, the child
    // would own a copy of its own input, and that input would never end.
    SetHandleInformation(stdin_.get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(stdout_.get(), HANDLE_FLAG_INHERIT, 0);

    // Every part is passed as a separate argument, with the program and file paths quoted so that
    // spaces in them survive.
    std::wstring command = L"\"" + to_wide(test::tool_path("norvale-file-holder")) + L"\" \"" +
                           to_wide(path) + L"\" " + to_wide(access) + L" " + to_wide(share);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = child_stdin.get();
    startup.hStdOutput = child_stdout.get();
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &info)) {
      ADD_FAILURE() << "CreateProcessW: " << GetLastError();
      return;
    }
    // The thread handle is not needed. Closing our copies of the child's ends lets the read below
    // see end of file if the child dies, instead of blocking on our own copy of its output.
    process_.reset(info.hProcess);
    CloseHandle(info.hThread);
    child_stdout.reset();
    child_stdin.reset();

    std::string line;
    char c = 0;
    DWORD read = 0;
    while (ReadFile(stdout_.get(), &c, 1, &read, nullptr) && read == 1 && c != '\n') line += c;
    if (line.ends_with('\r')) line.pop_back();  // the child's standard output is in text mode
    // Blocks until the child reports "held" or "failed …", so probes run only once the file is
    // really open.
    EXPECT_EQ(line, "held");
  }

  ~FileHolder() {
    stdin_.reset();  // the child closes the file and exits when its input ends
    if (process_.get() != nullptr) {
      // Waits up to ten seconds, so the next probe runs only after the child has closed the file
      // and exited.
      EXPECT_EQ(WaitForSingleObject(process_.get(), 10000), WAIT_OBJECT_0);
    }
  }

 private:
  Handle stdin_;
  Handle stdout_;
  Handle process_;
};

std::filesystem::path as_path(const std::string& utf8) {
  // The bytes are taken as UTF-8 explicitly; a plain narrow-string path would be read in the ANSI
  // code page instead.
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string contents_of(const std::string& path) {
  std::ifstream in(as_path(path), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class GuiLockProbeWindows : public testing::Test {
 protected:
  GuiLockProbeWindows() {
    std::filesystem::create_directories(as_path(path_).parent_path());
    // Known content written before any probe, so the test can check the probe neither changes nor
    // rewrites the file.
    std::ofstream(as_path(path_), std::ios::binary) << "pid 4242\r\n";
  }

  test::TemporaryDirectory root_;
  test::ScopedEnvironment program_data_{"ProgramData", root_.path()};
  // Initialized after program_data_, so gui_lock_path already sees the redirected ProgramData.
  std::string path_ = *gui_lock_path(kSid);
};

TEST_F(GuiLockProbeWindows, PathUsesBackslashes) {
  EXPECT_EQ(path_, root_.path() + "\\Norvale\\sessions\\" + kSid + "\\app_alive.lock");
}

TEST_F(GuiLockProbeWindows, HeldWhileAnotherProcessHasTheFileOpen) {
  // Taken before any probe, so the end of the test can show that probing never wrote to the file.
  const auto written = std::filesystem::last_write_time(as_path(path_));
  // Three holds: exclusive read-write, shared read and shared read-write. Each must read as Held,
  // even those that share everything.
  const struct {
    const char* access;
    const char* share;
  } holds[] = {{"readwrite", "none"}, {"read", "all"}, {"readwrite", "all"}};
  for (const auto& hold : holds) {
    SCOPED_TRACE(std::string(hold.access) + " " + hold.share);
    {
      const FileHolder holder(path_, hold.access, hold.share);
      EXPECT_EQ(probe_gui_lock(kSid), LockProbeResult::Held);
    }
    // The holder's destructor has waited for the child to exit, so the same probe now has to
    // report Free.
    EXPECT_EQ(probe_gui_lock(kSid), LockProbeResult::Free);
  }
  EXPECT_EQ(contents_of(path_), "pid 4242\r\n");
  EXPECT_EQ(std::filesystem::last_write_time(as_path(path_)), written);
}

}  // namespace
}  // namespace norvale
