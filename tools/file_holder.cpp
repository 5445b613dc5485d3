// Test child: opens a file with the given access and sharing, says "held" on standard output and
// keeps the file open until its standard input ends. It never reads or writes the file.
//
//   norvale-file-holder <path> <read|readwrite> <none|all>
//
// Prints "failed {code}" and exits with 1 when the open fails.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: norvale-file-holder <path> <read|readwrite> <none|all>\n");
    return 2;
  }
  const std::wstring access = argv[2];
  const std::wstring share = argv[3];
  const DWORD desired = access == L"read" ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  const DWORD share_mode =
      share == L"all" ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : 0;
  const HANDLE file = CreateFileW(argv[1], desired, share_mode, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::printf("failed %lu\n", GetLastError());
    std::fflush(stdout);
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  char buffer[64];
  while (std::fgets(buffer, sizeof(buffer), stdin) != nullptr) {
  }
  CloseHandle(file);
  return 0;
}
