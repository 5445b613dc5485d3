/*
 * Checks how the watchdog's helper log shares its file with other openers, and how its rotation
 * behaves when another handle is in the way. Each test points ProgramData at a fresh temporary
 * directory through the fixture, so the log's files sit in the Norvale folder under it. Handle
 * closes handles the test opens itself, and read_file and write_file go through wide paths. The
 * rotation test fills helper.log to the rotation size and holds it open without delete sharing.
 * Appends must then land in place until the reader closes, and the next append moves the whole
 * file to helper.log.1 and starts a fresh log.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "platform/environment.h"
#include "platform/windows/wide_text.h"
#include "support/scoped_environment.h"
#include "watchdog/helper_log.h"

namespace norvale {
namespace {

/// Owns a handle opened by the test itself.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  // INVALID_HANDLE_VALUE, not null, marks an empty Handle, because that is what a failed
  // CreateFileW returns. reset stores it again, so a second reset or the destructor closes
  // nothing.
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  void reset() {
    if (valid()) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
};

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(std::filesystem::path(to_wide(path)), std::ios::binary);
  // An absent or unopenable file yields nullopt, so a test can tell a missing rotation file from
  // an empty one.
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(std::filesystem::path(to_wide(path)), std::ios::binary | std::ios::trunc);
  out << content;
  ASSERT_TRUE(out.good()) << path;
}

class HelperLogSharing : public ::testing::Test {
 protected:
  void SetUp() override {
    // create_directories returns false when the folder already exists, so this fails unless the
    // test made the Norvale folder itself.
    ASSERT_TRUE(std::filesystem::create_directories(std::filesystem::path(to_wide(directory_))));
  }

  std::string file(const char* name) const { return join_path(directory_, name); }

  /// The record's text after its timestamp, which comes from the real clock here.
  static std::string without_stamps(const std::string& content) {
    std::string rest;
    std::size_t start = 0;
    while (start < content.size()) {
      const std::size_t end = content.find('\n', start);
      if (end == std::string::npos) break;
      // Skips the first 24 characters of each complete line, the stamp, and keeps the rest with
      // its line feed: a stamped line ending in "\t[watchdog] a\n" contributes just "\t[watchdog]
      // a\n". A final line without a line feed is dropped, and every line is assumed to be at
      // least 24 characters long.
      rest.append(content, start + 24, end + 1 - (start + 24));
      start = end + 1;
    }
    return rest;
  }

  test::TemporaryDirectory temporary_;
  // Declared after temporary_, so it can use its path, and destroyed before it, so ProgramData is
  // restored before the directory goes away.
  test::ScopedEnvironment program_data_{"ProgramData", temporary_.path()};
  std::string directory_ = join_path(temporary_.path(), "Norvale");
};

TEST_F(HelperLogSharing, TheOpenLogIsSharedForReadingWritingAndDeletion) {
  HelperLog log;
  log.append("opened");
  // Granted only if the log's own handle shares all three kinds of access.
  Handle other(CreateFileW(to_wide(file("helper.log")).c_str(),
                           GENERIC_READ | GENERIC_WRITE | DELETE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  // On failure the printed GetLastError shows why; a sharing violation here means the log's own
  // handle withholds one of the three shares.
  EXPECT_TRUE(other.valid()) << GetLastError();
}

TEST_F(HelperLogSharing, AReaderWithoutDeleteSharingBlocksTheRotationWhichIsRetriedEachTime) {
  // The log already starts at the rotation size, so the later append "c" does rotate once nothing
  // blocks it.
  const std::string full(HelperLog::kRotationSize, 'f');
  write_file(file("helper.log"), full);
  // This reader shares reading and writing but not deletion, which is what keeps the log from
  // being renamed away.
  Handle reader(CreateFileW(to_wide(file("helper.log")).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(reader.valid()) << GetLastError();

  HelperLog log;
  log.append("a");
  log.append("b");
  // Both appends follow the original content instead of being lost, and helper.log.1 does not
  // exist yet, so each blocked rotation fell back to appending in place.
  const std::optional<std::string> held = read_file(file("helper.log"));
  ASSERT_TRUE(held);
  ASSERT_EQ(held->substr(0, full.size()), full);
  EXPECT_EQ(without_stamps(held->substr(full.size())), "\t[watchdog] a\n\t[watchdog] b\n");
  EXPECT_FALSE(read_file(file("helper.log.1")));

  // Closing the reader clears the way: the next append retries the rotation, moving exactly the
  // held content to helper.log.1 and writing "c" to a fresh log.
  reader.reset();
  log.append("c");
  EXPECT_EQ(read_file(file("helper.log.1")), held);
  const std::optional<std::string> fresh = read_file(file("helper.log"));
  ASSERT_TRUE(fresh);
  EXPECT_EQ(without_stamps(*fresh), "\t[watchdog] c\n");
}

}  // namespace
}  // namespace norvale
