#include <windows.h>

#include "platform/lock_file.h"
#include "platform/windows/wide_text.h"

namespace norvale {

namespace {

/// A file handle, closed when done; it may hold INVALID_HANDLE_VALUE.
class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  ~FileHandle() {
    if (valid()) CloseHandle(handle_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

/// Whether the attributes of the file can be read, following a link to its target as the
/// ordinary metadata query does.
bool attributes_readable(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
  // A handle without read, write or delete access takes part in no sharing check, so this does
  // not disturb anyone holding the file.
  const FileHandle target(CreateFileW(path.c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!target.valid()) return false;
  BY_HANDLE_FILE_INFORMATION information;
  return GetFileInformationByHandle(target.get(), &information) != 0;
}

}  // namespace

LockProbeResult probe_lock_file(const std::string& path) {
  const std::wstring wide_path = to_wide(path);
  if (!attributes_readable(wide_path)) return LockProbeResult::Absent;
  const FileHandle file(CreateFileW(wide_path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.valid()) return LockProbeResult::Free;
  return GetLastError() == ERROR_SHARING_VIOLATION ? LockProbeResult::Held
                                                   : LockProbeResult::Failed;
}

}  // namespace norvale
