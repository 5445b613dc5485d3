// Prints how many handles the one running process of a given executable holds, as the system's
// handle table lists them (Wine does not count them for GetProcessHandleCount):
//   norvale-handle-count <executable file name>
//   "handles={n}" (exit 0), or a reason on standard error (exit 1).
#include <windows.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <cstdio>
#include <cwchar>
#include <vector>

namespace {

constexpr auto kSystemHandleInformation = static_cast<SYSTEM_INFORMATION_CLASS>(16);
constexpr NTSTATUS kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);

struct HandleEntry {
  ULONG owner_process_id;
  BYTE object_type;
  BYTE flags;
  USHORT value;
  PVOID object;
  ACCESS_MASK access;
};

struct HandleTable {
  ULONG count;
  HandleEntry entries[1];
};

/// Ids of the running processes whose executable file is `name` (any case).
std::vector<DWORD> processes_named(const wchar_t* name) {
  std::vector<DWORD> ids;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return ids;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (_wcsicmp(entry.szExeFile, name) == 0) ids.push_back(entry.th32ProcessID);
  }
  CloseHandle(snapshot);
  return ids;
}

long handles_of(DWORD process_id) {
  std::vector<unsigned char> buffer(1 << 20);
  NTSTATUS status;
  ULONG needed = 0;
  while ((status = NtQuerySystemInformation(kSystemHandleInformation, buffer.data(),
                                            static_cast<ULONG>(buffer.size()), &needed)) ==
         kInfoLengthMismatch) {
    buffer.resize(buffer.size() * 2);
  }
  if (status != 0) return -1;
  const auto* table = reinterpret_cast<const HandleTable*>(buffer.data());
  long count = 0;
  for (ULONG i = 0; i < table->count; ++i) {
    if (table->entries[i].owner_process_id == process_id) ++count;
  }
  return count;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: norvale-handle-count <executable file name>\n");
    return 1;
  }
  const std::vector<DWORD> ids = processes_named(argv[1]);
  if (ids.size() != 1) {
    std::fprintf(stderr, "%zu processes of %ls run\n", ids.size(), argv[1]);
    return 1;
  }
  const long count = handles_of(ids[0]);
  if (count < 0) {
    std::fprintf(stderr, "the handle table could not be read\n");
    return 1;
  }
  std::printf("handles=%ld\n", count);
  return 0;
}
