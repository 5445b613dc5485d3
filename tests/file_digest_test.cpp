/*
 * Tests file_digest_hex, which returns a file's SHA-256 in lowercase hex. It is checked against
 * fixed digests for empty, short and large contents, and must give an empty string whenever the
 * path cannot be opened or read.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/environment.h"
#include "service/file_digest.h"
#include "support/scoped_environment.h"

namespace norvale {
namespace {

// Writes in binary mode, truncating any earlier file, and returns the path so the result can be
// passed straight to file_digest_hex.
std::string write_file(const std::string& path, const std::string& contents) {
  std::ofstream(std::filesystem::path(std::u8string(path.begin(), path.end())), std::ios::binary)
      << contents;
  return path;
}

TEST(FileDigest, MatchesKnownSha256Values) {
  test::TemporaryDirectory directory;
  struct Case {
    std::string contents;
    std::string digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Many 4096-byte chunks and a partial last one.
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    // The same file is rewritten for each case.
    const std::string path = write_file(join_path(directory.path(), "file"), c.contents);
    EXPECT_EQ(file_digest_hex(path), c.digest) << c.contents.size() << " bytes";
  }
}

TEST(FileDigest, IsEmptyWhenTheFileCannotBeOpenedOrRead) {
  test::TemporaryDirectory directory;
  EXPECT_EQ(file_digest_hex(""), "");
  EXPECT_EQ(file_digest_hex(join_path(directory.path(), "missing")), "");
  // A directory is not a readable file, so it too must give an empty digest.
  EXPECT_EQ(file_digest_hex(directory.path()), "");
  const std::string real = write_file(join_path(directory.path(), "real"), "abc");
  // Cut at the NUL, this path would name a real, readable file. The empty result shows the full
  // path is used, not the part before the NUL.
  EXPECT_EQ(file_digest_hex(real + std::string(1, '\0') + "ignored"), "")
      << "a NUL must not cut the path short";
}

}  // namespace
}  // namespace norvale
