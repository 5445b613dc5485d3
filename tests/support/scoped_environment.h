#pragma once

#include <optional>
#include <string>

namespace norvale::test {

/// Sets (or, with no value, removes) an environment variable of this process for the lifetime of
/// the object and restores the previous state afterwards.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::string name, std::optional<std::string> value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

/// A fresh empty directory under the system's temporary folder, removed with its contents when
/// the object goes away.
class TemporaryDirectory {
 public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  /// The directory's path as UTF-8 text.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace norvale::test
