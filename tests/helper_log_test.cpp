/*
 * Tests the log timestamp and HelperLog. format_log_timestamp turns a UtcTime into a millisecond
 * UTC stamp, or none before 1970. HelperLog::append echoes each message to standard error as
 * "[watchdog] message" and appends "stamp, tab, [watchdog] message" to helper.log in the Norvale
 * folder under ProgramData, creating folders as needed. Once the file has reached kRotationSize,
 * the next append moves .1 to .2 and the log to .1. The fixture points ProgramData at a temporary
 * directory and injects a fixed clock so records compare byte for byte.
 */
#include "watchdog/helper_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/environment.h"
#include "platform/utc_clock.h"
#include "support/scoped_environment.h"
#include "watchdog/helper_log_timestamp.h"

namespace norvale {
namespace {

/// An instant given as whole seconds since 1970 plus 100-ns ticks.
UtcTime at(std::int64_t seconds, std::int64_t ticks = 0) {
  // UtcTicks are 100-ns units, so at(1, 5) is 10,000,005 ticks after the epoch; negative seconds
  // or ticks give instants before 1970.
  return UtcTime(std::chrono::duration_cast<UtcTicks>(std::chrono::seconds(seconds)) +
                 UtcTicks(ticks));
}

// Building the path from UTF-8 through u8string keeps non-ASCII names correct on Windows, where a
// plain narrow string would be read in the system code page.
std::filesystem::path native_path(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// Returns nullopt when the file cannot be opened, so a missing generation is told apart from an
// empty one.
std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(native_path(path), std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(native_path(path), std::ios::binary | std::ios::trunc);
  out << content;
  ASSERT_TRUE(out.good()) << path;
}

bool exists(const std::string& path) {
  return std::filesystem::exists(native_path(path));
}

// Sub-millisecond ticks are dropped, never rounded: 9,999,000 ticks is .9999 s and prints .999,
// and 9,999 ticks prints .000. The cases also cover leap days in 1972, 2000 and 2024, the non-leap
// 2100 and the last instant of year 9999.
TEST(LogTimestamp, FormatsProlepticGregorianUtcWithMillisecondsTruncated) {
  // Seconds since 1970 computed independently with Python's datetime.
  const struct {
    UtcTime time;
    const char* expected;
  } cases[] = {
      {at(0), "1970-01-01T00:00:00.000Z"},
      {at(86399, 9'999'999), "1970-01-01T23:59:59.999Z"},
      {at(68212800, 9'999'000), "1972-02-29T12:00:00.999Z"},  // .9999 s is not rounded up
      {at(68212800, 10'000), "1972-02-29T12:00:00.001Z"},
      {at(68212800, 9'999), "1972-02-29T12:00:00.000Z"},
      {at(951782400), "2000-02-29T00:00:00.000Z"},
      {at(978307199, 5'000'000), "2000-12-31T23:59:59.500Z"},
      {at(1709251199, 9'990'000), "2024-02-29T23:59:59.999Z"},
      {at(1709251199, 9'999'999), "2024-02-29T23:59:59.999Z"},
      {at(1709251200), "2024-03-01T00:00:00.000Z"},
      {at(2147483648), "2038-01-19T03:14:08.000Z"},
      {at(4107542399), "2100-02-28T23:59:59.000Z"},
      {at(4107542400), "2100-03-01T00:00:00.000Z"},
      {at(253402300799, 9'999'999), "9999-12-31T23:59:59.999Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_log_timestamp(c.time), std::optional<std::string>(c.expected))
        << c.time.time_since_epoch().count();
  }
}

// A single tick before the epoch already gives none, and so does the smallest representable
// instant.
TEST(LogTimestamp, NoneBefore1970) {
  EXPECT_EQ(format_log_timestamp(at(0, -1)), std::nullopt);
  EXPECT_EQ(format_log_timestamp(at(-86400)), std::nullopt);
  EXPECT_EQ(format_log_timestamp(UtcTime(UtcTicks::min())), std::nullopt);
}

// The 5-second bound only absorbs the delay between the two reads.
TEST(UtcClock, ReadsTheSystemWallClock) {
  const auto difference =
      utc_now().time_since_epoch() -
      std::chrono::duration_cast<UtcTicks>(std::chrono::system_clock::now().time_since_epoch());
  EXPECT_LT(std::chrono::abs(difference), std::chrono::seconds(5));
}

// The instant whose stamp is kFixedStamp, so every record under the fixed clock starts with the
// same known 24 characters.
constexpr std::int64_t kFixedSeconds = 1709251199;  // 2024-02-29T23:59:59Z
constexpr std::int64_t kFixedTicks = 9'999'999;
constexpr const char* kFixedStamp = "2024-02-29T23:59:59.999Z";

// The exact bytes HelperLog writes for one message under the fixed clock.
std::string record_of(const std::string& message) {
  return std::string(kFixedStamp) + "\t[watchdog] " + message + "\n";
}

class HelperLogFiles : public ::testing::Test {
 protected:
  std::string file(const char* name) const { return join_path(directory_, name); }
  std::string current() const { return file("helper.log"); }
  std::string previous() const { return file("helper.log.1"); }
  std::string oldest() const { return file("helper.log.2"); }

  static HelperLog::Clock fixed_clock() {
    return [] { return at(kFixedSeconds, kFixedTicks); };
  }

  test::TemporaryDirectory temporary_;
  // Members are built in declaration order: the temporary directory exists before ProgramData is
  // pointed at it, and directory_ is the Norvale folder beneath it.
  test::ScopedEnvironment program_data_{"ProgramData", temporary_.path()};
  std::string directory_ = join_path(temporary_.path(), "Norvale");
};

// A ProgramData that does not exist yet must be created on the first append. Messages are written
// unchanged, including CR, LF, tab and multibyte UTF-8, and an empty message still yields a
// record.
TEST_F(HelperLogFiles, FirstAppendCreatesMissingFoldersAndMessagesAreWrittenUnchanged) {
  const std::string base = join_path(join_path(temporary_.path(), "machine"), "data");
  test::ScopedEnvironment nested("ProgramData", base);
  HelperLog log(fixed_clock());
  const std::string multi_line = "first\rsecond\nthird\t\xE2\x80\x94 end";
  const std::string crlf = "one\r\ntwo";

  testing::internal::CaptureStderr();
  log.append("hello");
  log.append(multi_line);
  log.append("");
  // Outside the capture, which reads back in text mode on Windows and would fold the CR LF.
  const std::string echoed = testing::internal::GetCapturedStderr();
  log.append(crlf);

  EXPECT_EQ(read_file(join_path(join_path(base, "Norvale"), "helper.log")),
            record_of("hello") + record_of(multi_line) + record_of("") + record_of(crlf));
  // Standard error gets the tag and message but no stamp.
  EXPECT_EQ(echoed, "[watchdog] hello\n[watchdog] " + multi_line + "\n[watchdog] \n");
}

// The real clock's stamp is not known in advance, so only the record's length, the text after the
// 24-character stamp and the stamp's first 13 characters (date and hour) are checked.
TEST_F(HelperLogFiles, TheDefaultLogStampsRecordsWithTheSystemClock) {
  HelperLog log;
  testing::internal::CaptureStderr();
  const std::string expected_start = *format_log_timestamp(utc_now());
  log.append("now");
  testing::internal::GetCapturedStderr();
  const std::optional<std::string> content = read_file(current());
  ASSERT_TRUE(content);
  ASSERT_EQ(content->size(), record_of("now").size());
  EXPECT_EQ(content->substr(24), "\t[watchdog] now\n");
  // Same hour, barring a test that straddles the hour's turn.
  EXPECT_EQ(content->substr(0, 13), expected_start.substr(0, 13));
}

// A new HelperLog appends to an existing file instead of truncating it, also after an earlier
// instance has been destroyed.
TEST_F(HelperLogFiles, AnExistingLogIsAppendedToAfterARestart) {
  ASSERT_TRUE(std::filesystem::create_directories(native_path(directory_)));
  write_file(current(), "from the last run\n");
  {
    HelperLog first(fixed_clock());
    first.append("one");
  }
  HelperLog restarted(fixed_clock());
  restarted.append("two");
  EXPECT_EQ(read_file(current()), "from the last run\n" + record_of("one") + record_of("two"));
}

// Each append must write at the file's current end, so text another writer added in between is
// kept and followed rather than overwritten.
TEST_F(HelperLogFiles, RecordsLandAtTheEndOfWhatOthersWroteMeanwhile) {
  HelperLog log(fixed_clock());
  log.append("before");
  {
    std::ofstream other(native_path(current()), std::ios::binary | std::ios::app);
    other << "written by someone else\n";
  }
  log.append("after");
  EXPECT_EQ(read_file(current()),
            record_of("before") + "written by someone else\n" + record_of("after"));
}

// Rotation is decided from the file's size before writing. At 1,048,575 bytes the record still
// goes into the current file and the next append rotates. At 1,048,576 or more the file moves to
// .1 first and the record starts a new file.
TEST_F(HelperLogFiles, RotatesOnlyOnceTheFileHasReachedOneMebibyte) {
  ASSERT_TRUE(std::filesystem::create_directories(native_path(directory_)));
  for (const std::uint64_t size : {1'048'575u, 1'048'576u, 1'048'600u}) {
    SCOPED_TRACE(size);
    // Clears the .1 left by the previous size so each pass checks only its own rotation.
    std::filesystem::remove(native_path(previous()));
    const std::string before(size, 'x');
    write_file(current(), before);
    HelperLog log(fixed_clock());
    log.append("edge");
    if (size < HelperLog::kRotationSize) {
      EXPECT_EQ(read_file(current()), before + record_of("edge"));
      EXPECT_FALSE(exists(previous()));
      // Now one record beyond the threshold: the next record starts the new file.
      log.append("next");
      EXPECT_EQ(read_file(current()), record_of("next"));
      EXPECT_EQ(read_file(previous()), before + record_of("edge"));
    } else {
      EXPECT_EQ(read_file(current()), record_of("edge"));
      EXPECT_EQ(read_file(previous()), before);
      log.append("next");
      EXPECT_EQ(read_file(current()), record_of("edge") + record_of("next"));
      EXPECT_EQ(read_file(previous()), before);
    }
  }
}

TEST_F(HelperLogFiles, RotationShiftsTheGenerationsAndDropsTheOldest) {
  ASSERT_TRUE(std::filesystem::create_directories(native_path(directory_)));
  const std::string full = std::string(HelperLog::kRotationSize - 1, 'c') + "\n";
  const struct {
    bool with_previous;
    bool with_oldest;
  } cases[] = {{true, true}, {false, true}, {true, false}, {false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "previous " << c.with_previous << ", oldest " << c.with_oldest);
    std::filesystem::remove(native_path(previous()));
    std::filesystem::remove(native_path(oldest()));
    write_file(current(), full);
    if (c.with_previous) write_file(previous(), "generation one\n");
    if (c.with_oldest) write_file(oldest(), "generation two\n");

    HelperLog log(fixed_clock());
    log.append("trigger");

    EXPECT_EQ(read_file(current()), record_of("trigger"));
    EXPECT_EQ(read_file(previous()), full);
    EXPECT_EQ(read_file(oldest()),
              c.with_previous ? std::optional<std::string>("generation one\n") : std::nullopt);
  }
}

// With ProgramData unset or empty, the message goes only to standard error and no folder is
// created. The location is looked up again on each append, so once ProgramData is restored the
// next record lands in the file.
TEST_F(HelperLogFiles, WithoutProgramDataOnlyStandardErrorGetsTheMessageAndLaterAppendsRetry) {
  HelperLog log(fixed_clock());
  {
    test::ScopedEnvironment unset("ProgramData", std::nullopt);
    testing::internal::CaptureStderr();
    log.append("unheard");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[watchdog] unheard\n");
  }
  {
    test::ScopedEnvironment empty("ProgramData", "");
    testing::internal::CaptureStderr();
    log.append("still unheard");
    testing::internal::GetCapturedStderr();
  }
  EXPECT_FALSE(exists(directory_));
  testing::internal::CaptureStderr();
  log.append("heard");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_file(current()), record_of("heard"));
}

TEST_F(HelperLogFiles, AClockBefore1970SendsTheMessageToStandardErrorOnly) {
  // An instant before 1970 has no stamp, so nothing is written and the file is not even created;
  // standard error still gets the message.
  HelperLog log([] { return at(-1); });
  testing::internal::CaptureStderr();
  log.append("too early");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[watchdog] too early\n");
  EXPECT_FALSE(exists(current()));
}

// Eight threads append 52 records of 8 KiB each, forcing rotations while appends race. Echoed
// lines must not interleave. In the files, each record must be whole, parse back to its thread and
// number, and keep that thread's order across .2, .1 and the current file.
TEST_F(HelperLogFiles, ConcurrentAppendsAcrossRotationsLeaveEveryRecordWhole) {
  constexpr int kThreads = 8;
  constexpr int kRecordsPerThread = 52;
  constexpr std::size_t kMessageSize = 8 * 1024;  // 3.3 MiB in all: three rotations
  HelperLog log(fixed_clock());

  testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, t] {
      for (int n = 0; n < kRecordsPerThread; ++n) {
        std::string message = std::to_string(t) + " " + std::to_string(n) + " ";
        message.resize(kMessageSize, static_cast<char>('a' + t));
        log.append(message);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::string echoed = testing::internal::GetCapturedStderr();
  // The 11 bytes of "[watchdog] " plus the newline make each echoed line kMessageSize + 12 bytes
  // long.
  ASSERT_EQ(echoed.size(), kThreads * kRecordsPerThread * (kMessageSize + 12));
  for (std::size_t offset = 0; offset < echoed.size(); offset += kMessageSize + 12) {
    ASSERT_EQ(echoed.compare(offset, 11, "[watchdog] "), 0) << offset;
    ASSERT_EQ(echoed[offset + kMessageSize + 11], '\n') << offset;
  }

  // A record is the 24-byte stamp, a tab, the 11-byte tag, the message and a newline: kMessageSize
  // + 37 = 8,229 bytes, with the message starting at offset 36, where sscanf reads.
  const std::size_t record_size = record_of(std::string(kMessageSize, ' ')).size();
  std::map<int, int> last_seen;
  std::size_t records = 0;
  // Oldest generation first, so the order checks run from the earliest records to the latest.
  for (const std::string& path : {oldest(), previous(), current()}) {
    SCOPED_TRACE(path);
    const std::optional<std::string> content = read_file(path);
    ASSERT_TRUE(content);
    ASSERT_EQ(content->size() % record_size, 0u);
    if (path != current()) {
      // A generation is moved only once it has reached the threshold, and the append before that
      // found it still below, so it holds at least kRotationSize bytes and less than one record
      // more.
      EXPECT_GE(content->size(), HelperLog::kRotationSize);
      EXPECT_LT(content->size(), HelperLog::kRotationSize + record_size);
    }
    for (std::size_t offset = 0; offset < content->size(); offset += record_size) {
      const std::string record = content->substr(offset, record_size);
      int thread = -1;
      int number = -1;
      ASSERT_EQ(std::sscanf(record.c_str() + 36, "%d %d", &thread, &number), 2) << offset;
      ASSERT_TRUE(thread >= 0 && thread < kThreads) << offset;
      std::string message = std::to_string(thread) + " " + std::to_string(number) + " ";
      message.resize(kMessageSize, static_cast<char>('a' + thread));
      ASSERT_EQ(record, record_of(message)) << offset;
      // Each thread's records appear in the order it wrote them, across the generations too.
      if (last_seen.contains(thread)) {
        EXPECT_GT(number, last_seen[thread]);
      }
      last_seen[thread] = number;
      ++records;
    }
  }
  // The three files together must hold more than two thresholds' worth of records, so full
  // generations were kept across the rotations.
  EXPECT_GT(records, 2 * HelperLog::kRotationSize / record_size);
}

}  // namespace
}  // namespace norvale
