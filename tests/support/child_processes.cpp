/*
 * Lists the running process's child processes and tells whether one has ended, without waiting for
 * it and so without reaping it. On Windows the list comes from a process snapshot and the end
 * check from a handle opened only for waiting. Elsewhere both read /proc/<pid>/stat, where the
 * parent id follows the state and a state of Z marks a child that ended but was not waited for.
 */
#include "support/child_processes.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>
#else
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#endif

namespace norvale::test {

std::vector<std::uint32_t> child_process_ids() {
  std::vector<std::uint32_t> ids;
#ifdef _WIN32
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  // A failed snapshot yields an empty list, not an error.
  if (snapshot == INVALID_HANDLE_VALUE) return ids;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID == GetCurrentProcessId()) ids.push_back(entry.th32ProcessID);
  }
  CloseHandle(snapshot);
#else
  const auto self = static_cast<unsigned long>(getpid());
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename().string();
    // Only all-digit names under /proc are processes; other entries are skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // A process that vanished between the listing and this read gives no line and is skipped.
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...; the command name may itself hold blanks and parentheses.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    unsigned long parent = 0;
    // Fields are read after the last ')', so "123 (a) b) S 456" gives state S and parent 456.
    if (rest >> state >> parent && parent == self) ids.push_back(std::stoul(name));
  }
#endif
  return ids;
}

bool child_has_ended(std::uint32_t id) {
#ifdef _WIN32
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
  // An id that can no longer be opened counts as ended.
  if (process == nullptr) return true;
  const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
#else
  std::ifstream stat("/proc/" + std::to_string(id) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const std::size_t close = line.rfind(')');
  // Checks the three characters from the last ')' for a zombie; a missing stat file also counts as
  // ended.
  return close != std::string::npos && line.compare(close, 3, ") Z") == 0;
#endif
}

}  // namespace norvale::test
