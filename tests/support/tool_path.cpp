/*
 * Builds the path of a named program in the running executable's directory, adds .exe on Windows
 * and returns it as UTF-8 text.
 */
#include "support/tool_path.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <filesystem>

namespace norvale::test {

namespace {

std::filesystem::path executable_directory() {
#ifdef _WIN32
  wchar_t buffer[MAX_PATH * 4];
  DWORD length = GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(std::size(buffer)));
  // Uses the returned length, so the buffer needs no terminator.
  return std::filesystem::path(std::wstring(buffer, length)).parent_path();
#else
  // /proc/self/exe links to the running executable's file.
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
#endif
}

}  // namespace

std::string tool_path(const std::string& name) {
#ifdef _WIN32
  const char* suffix = ".exe";
#else
  const char* suffix = "";
#endif
  const std::u8string path = (executable_directory() / (name + suffix)).u8string();
  return std::string(path.begin(), path.end());
}

}  // namespace norvale::test
