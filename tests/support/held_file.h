#pragma once

#include <string>

namespace norvale::test {

/// Holds a file open the way the GUI holds its liveness lock, until destroyed. On Windows a
/// separate process (norvale-file-holder) opens the file with the given access and sharing;
/// elsewhere another open file description of this process takes an flock on it, exclusive
/// without sharing and shared with it.
class HeldFile {
 public:
  enum class Access { Read, ReadWrite };
  enum class Sharing { None, All };

  HeldFile(const std::string& path, Access access, Sharing sharing);
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  /// Whether the file is held (the open, and the lock where there is one, succeeded).
  bool held() const { return held_; }

 private:
#ifdef _WIN32
  void* input_ = nullptr;  // the child's standard input; closing it releases the file
  void* process_ = nullptr;
#else
  int fd_ = -1;
#endif
  bool held_ = false;
};

}  // namespace norvale::test
