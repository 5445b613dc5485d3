/*
 * Checks ReadLockedFile against a real file in a temporary directory. While it is open, others may
 * still read the file but may not write, delete or rename it, and it cannot itself be opened while
 * another handle writes. open_error makes one CreateFileW attempt with the given access and
 * sharing; it returns the Win32 error, or ERROR_SUCCESS after closing the handle. file_digest_hex
 * is run on an open ReadLockedFile and on a bare path, and the path form yields an empty string
 * when the file cannot be opened under the lock.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/environment.h"
#include "platform/read_locked_file.h"
#include "platform/windows/wide_text.h"
#include "service/file_digest.h"
#include "support/scoped_environment.h"

namespace norvale {
namespace {

DWORD open_error(const std::wstring& path, DWORD access, DWORD share) {
  HANDLE handle = CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return GetLastError();
  CloseHandle(handle);
  return ERROR_SUCCESS;
}

TEST(ReadLockedFile, OthersMayReadButNotWriteRenameOrDelete) {
  test::TemporaryDirectory directory;
  const std::string path = join_path(directory.path(), "core.exe");
  std::ofstream(std::filesystem::path(to_wide(path)), std::ios::binary) << "abc";
  const std::wstring wide = to_wide(path);
  const std::wstring renamed = to_wide(join_path(directory.path(), "renamed.exe"));
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  {
    std::optional<ReadLockedFile> file = ReadLockedFile::open(path);
    ASSERT_TRUE(file);
    // Readers are let in, but a writer gets a sharing violation even though it shares everything
    // itself: the lock shares only reading.
    EXPECT_EQ(open_error(wide, GENERIC_READ, kShareAll), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(open_error(wide, GENERIC_WRITE, kShareAll),
              static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(DeleteFileW(wide.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(MoveFileExW(wide.c_str(), renamed.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    // The digest is read through the handle that is already open, so it covers bytes that nobody
    // else could change meanwhile.
    EXPECT_EQ(file_digest_hex(*file),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  }
  // Share mode 0 asks for exclusive access, which succeeds only when no other handle on the file
  // is left open.
  EXPECT_EQ(open_error(wide, GENERIC_WRITE, 0), static_cast<DWORD>(ERROR_SUCCESS))
      << "closing the file lifts the lock";
}

TEST(ReadLockedFile, CannotBeOpenedWhileSomeoneWrites) {
  test::TemporaryDirectory directory;
  const std::string path = join_path(directory.path(), "core.exe");
  std::ofstream(std::filesystem::path(to_wide(path)), std::ios::binary) << "abc";
  HANDLE writer = CreateFileW(to_wide(path).c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  // Opening fails while a writer is open, even though that writer shares everything, because the
  // lock refuses to share writing; the path-based digest is then an empty string.
  EXPECT_FALSE(ReadLockedFile::open(path));
  EXPECT_EQ(file_digest_hex(path), "");
  CloseHandle(writer);
  EXPECT_EQ(file_digest_hex(path),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace norvale
