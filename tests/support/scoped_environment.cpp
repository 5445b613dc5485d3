#include "support/scoped_environment.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/environment.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/windows/wide_text.h"
#endif

namespace norvale::test {

namespace {

void set_variable(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // Both the C runtime's copy and the Win32 block, so every way of reading sees the change. The
  // runtime call goes first and in wide characters: it also writes the Win32 block, where the
  // narrow form would turn UTF-8 into ANSI mojibake, and an empty value would remove the variable.
  _wputenv_s(to_wide(name).c_str(), value ? to_wide(*value).c_str() : L"");
  SetEnvironmentVariableW(to_wide(name).c_str(), value ? to_wide(*value).c_str() : nullptr);
#else
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
#endif
}

}  // namespace

ScopedEnvironment::ScopedEnvironment(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), previous_(environment_variable(name_)) {
  set_variable(name_, value);
}

ScopedEnvironment::~ScopedEnvironment() {
  set_variable(name_, previous_);
}

TemporaryDirectory::TemporaryDirectory() {
  static std::atomic<unsigned> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("norvale-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
  std::filesystem::create_directories(path);
  const std::u8string text = path.u8string();
  path_.assign(text.begin(), text.end());
}

TemporaryDirectory::~TemporaryDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(std::u8string(path_.begin(), path_.end())),
                              ignored);
}

}  // namespace norvale::test
