/*
 * Tests observe, which reads the user's marker file from the data directory, checks its schema
 * version, host, port, set_at age and encoding, and for an acceptable version 2 marker records an
 * Observation in a table and logs one line. The ObserveTest fixture gives each test a temporary
 * ProgramData with a Norvale folder, a manual clock at a fixed wall time, a recording log and a
 * table of its own, so observe_now runs the whole path without process-wide state. Further tests
 * cover is_marker_fresh, ObservationTable on its own and the system clock's millisecond
 * conversion.
 */
#include "watchdog/observe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/environment.h"
#include "support/manual_clock.h"
#include "support/scoped_environment.h"
#include "watchdog/marker_path.h"
#include "watchdog/set_at.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;

// The SID appears verbatim in the expected log lines.
constexpr const char* kSid = "S-1-5-21-0-0-0-1000";
// Seven days in milliseconds: 7 × 24 × 3600 × 1000 = 604,800,000.
constexpr std::int64_t kSevenDaysMs = 7LL * 24 * 3600 * 1000;

/// Keeps every message, as the helper log would receive them.
class RecordingLog final : public LogSink {
 public:
  // The lock lets append and lines be used from different threads.
  void append(std::string_view message) override {
    const std::lock_guard<std::mutex> guard(lock_);
    lines_.emplace_back(message);
  }
  // Returns a copy taken under the lock, so callers compare it without holding the mutex.
  std::vector<std::string> lines() const {
    const std::lock_guard<std::mutex> guard(lock_);
    return lines_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
};

std::filesystem::path utf8_path(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

/// A data directory under a fresh ProgramData, a clock at 2024-06-01T12:00:00Z and an empty
/// table.
class ObserveTest : public ::testing::Test {
 protected:
  // root_ is declared before program_data_, so its path is ready for this initializer. The clock's
  // wall time comes from parse_set_at, so it is on the same millisecond scale as the markers'
  // set_at.
  ObserveTest() : program_data_("ProgramData", root_.path()) {
    std::filesystem::create_directories(utf8_path(join_path(root_.path(), "Norvale")));
    clock_.set_wall_ms(*parse_set_at("2024-06-01T12:00:00Z"));
  }

  // Truncating makes each write replace the previous marker whole; marker_path is dereferenced, so
  // ProgramData must be set when this runs.
  void write_marker(const std::string& content) {
    std::ofstream out(utf8_path(*marker_path()), std::ios::binary | std::ios::trunc);
    out << content;
  }

  /// A version 2 marker that observe accepts, set one hour before the clock's now.
  static std::string marker(const std::string& host = "127.0.0.1", const std::string& port = "7890",
                            const std::string& set_at = "\"2024-06-01T11:00:00Z\"",
                            const std::string& pid = "4242") {
    // The arguments are spliced in as raw JSON text, so callers can pass a quoted string, a bare
    // number, null, or extra members such as 1,"pid":2, which yields a duplicate key.
    return "{\"schema_version\":2,\"host\":\"" + host + "\",\"port\":" + port +
           ",\"proxy_server\":\"127.0.0.1:7890\",\"set_at\":" + set_at + ",\"pid\":" + pid + "}";
  }

  // This uses the fixture's own clock, log and table, so entries persist across calls within one
  // test.
  void observe_now() { observe(kSid, clock_, log_, table_); }

  test::TemporaryDirectory root_;
  test::ScopedEnvironment program_data_;
  test::ManualClock clock_;
  RecordingLog log_;
  ObservationTable table_;
};

// The logged line carries the SID, the pid and proxy_server. The Observation keeps pid,
// proxy_server, host, port and the clock's monotonic time at the moment of observing.
TEST_F(ObserveTest, RecordsAFreshLoopbackMarkerAndLogsIt) {
  write_marker(marker());
  observe_now();
  EXPECT_EQ(log_.lines(),
            std::vector<std::string>{
                "observed alive: sid=S-1-5-21-0-0-0-1000 pid=4242 proxy=127.0.0.1:7890"});
  EXPECT_EQ(table_.get(kSid),
            (Observation{4242, "127.0.0.1:7890", "127.0.0.1", 7890, clock_.monotonic_now()}));
}

// Unlike the silent refusals below, a version 1 marker is logged on every call, yet it never
// reaches the table.
TEST_F(ObserveTest, LegacyMarkerIsLoggedEveryTimeAndNeverRecorded) {
  write_marker(R"({"schema_version":1,"host":"127.0.0.1","port":7890,)"
               R"("proxy_server":"127.0.0.1:7890","set_at":"2024-06-01T11:00:00Z","pid":1})");
  observe_now();
  observe_now();
  const std::string line =
      "marker schema v1 (legacy) for user S-1-5-21-0-0-0-1000 \xE2\x80\x94 not promoted to "
      "observation; awaiting v2 GUI rewrite";
  EXPECT_EQ(log_.lines(), (std::vector<std::string>{line, line}));
  EXPECT_EQ(table_.get(kSid), std::nullopt);
}

// Each marker breaks one rule: a missing member, schema 0 or 3, a port out of range, negative,
// past 2^32 or quoted, a non-accepted host, a zone other than Z or a lowercase z, an age over
// seven days, an overflowing year, a fractional or repeated pid, a leading byte order mark,
// trailing text, or a non-UTF-8 byte.
TEST_F(ObserveTest, IgnoresMarkersThatFailAnyRequirementSilently) {
  const std::vector<std::string> ignored = {
      R"({"host":"127.0.0.1","port":7890,"proxy_server":"x","set_at":"2024-06-01T11:00:00Z"})",
      R"({"schema_version":3,"host":"127.0.0.1","port":7890,"proxy_server":"x","set_at":"2024-06-01T11:00:00Z"})",
      R"({"schema_version":0,"host":"127.0.0.1","port":7890,"proxy_server":"x","set_at":"2024-06-01T11:00:00Z"})",
      R"({"schema_version":2,"port":7890,"proxy_server":"x","set_at":"2024-06-01T11:00:00Z"})",
      R"({"schema_version":2,"host":"127.0.0.1","proxy_server":"x","set_at":"2024-06-01T11:00:00Z"})",
      R"({"schema_version":2,"host":"127.0.0.1","port":7890,"set_at":"2024-06-01T11:00:00Z"})",
      R"({"schema_version":2,"host":"127.0.0.1","port":7890,"proxy_server":"x"})",
      marker("127.0.0.1", "0"),
      marker("127.0.0.1", "65536"),
      marker("127.0.0.1", "-7890"),
      marker("127.0.0.1", "4294974186"),  // 7890 + 2^32: no wrap-around into a valid port
      marker("127.0.0.1", "\"7890\""),
      marker("10.0.0.5"),
      marker("localhost."),
      marker("127.0.0.1", "7890", "\"2024-06-01T13:00:00+02:00\""),
      marker("127.0.0.1", "7890", "\"2024-06-01T11:00:00z\""),
      marker("127.0.0.1", "7890", "\"2024-05-25T11:59:59.999Z\""),  // seven days and 1 ms
      marker("127.0.0.1", "7890", "\"9223372036854775807-01-01T00:00:00Z\""),
      marker("127.0.0.1", "7890", "\"2024-06-01T11:00:00Z\"", "12.0"),
      marker("127.0.0.1", "7890", "\"2024-06-01T11:00:00Z\"", "1,\"pid\":2"),
      "\xEF\xBB\xBF" + marker(),
      marker() + "\n}",
      // Not UTF-8 (a bare Latin-1 byte in a string).
      marker("127.0.0.1", "7890", "\"2024-06-01T11:00:00Z\"", "1,\"note\":\"caf\xE9\""),
  };
  // The fixture's log and table carry over between iterations, so a case that wrongly logged or
  // recorded would also fail every later check.
  for (const std::string& content : ignored) {
    write_marker(content);
    observe_now();
    EXPECT_TRUE(log_.lines().empty()) << content;
    EXPECT_EQ(table_.get(kSid), std::nullopt) << content;
  }
}

// The accepted edges are ports 1 and 65535, LOCALHOST and ::1 kept as written, a set_at exactly
// seven days old or one day ahead, unpadded date fields, an hour of 35 with a fractional second, a
// negative pid, and a null pid or one nested under gui. The last two log "?" and record no pid.
TEST_F(ObserveTest, AcceptsTheEdgesOfTheRules) {
  struct Case {
    std::string content;
    std::string pid_text;
    std::string host;
    std::uint16_t port;
  };
  const std::vector<Case> accepted = {
      {marker("127.0.0.1", "65535"), "4242", "127.0.0.1", 65535},
      {marker("127.0.0.1", "1"), "4242", "127.0.0.1", 1},
      {marker("LOCALHOST"), "4242", "LOCALHOST", 7890},
      {marker("::1"), "4242", "::1", 7890},
      {marker("127.0.0.1", "7890", "\"2024-05-25T12:00:00Z\""), "4242", "127.0.0.1", 7890},
      {marker("127.0.0.1", "7890", "\"2024-06-02T12:00:00Z\""), "4242", "127.0.0.1", 7890},
      {marker("127.0.0.1", "7890", "\"2024-6-1T7:8:9Z\""), "4242", "127.0.0.1", 7890},
      {marker("127.0.0.1", "7890", "\"2024-05-31T35:00:00.5Z\""), "4242", "127.0.0.1", 7890},
      {marker("127.0.0.1", "7890", "\"2024-06-01T11:00:00Z\"", "-17"), "-17", "127.0.0.1", 7890},
      {marker("127.0.0.1", "7890", "\"2024-06-01T11:00:00Z\"", "null"), "?", "127.0.0.1", 7890},
      {R"({"schema_version":2,"host":"127.0.0.1","port":7890,"proxy_server":"127.0.0.1:7890",)"
       R"("set_at":"2024-06-01T11:00:00Z","gui":{"version":"3.1","pid":1.5}})",
       "?", "127.0.0.1", 7890},
  };
  for (const Case& c : accepted) {
    // A fresh table and log per case keep one case's entry from hiding another's failure.
    ObservationTable table;
    RecordingLog log;
    write_marker(c.content);
    observe(kSid, clock_, log, table);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"observed alive: sid=S-1-5-21-0-0-0-1000 pid=" +
                                                    c.pid_text + " proxy=127.0.0.1:7890"})
        << c.content;
    const std::optional<Observation> observation = table.get(kSid);
    ASSERT_TRUE(observation) << c.content;
    EXPECT_EQ(observation->host, c.host);
    EXPECT_EQ(observation->port, c.port);
    EXPECT_EQ(observation->pid.has_value(), c.pid_text != "?");
  }
}

// The later marker has no pid, so the replacement records none, and its time is the clock's
// reading after the 30 s advance.
TEST_F(ObserveTest, SecondMarkerReplacesTheFirstObservation) {
  write_marker(marker());
  observe_now();
  clock_.advance(30s);
  write_marker(R"({"schema_version":2,"host":"localhost","port":8080,)"
               R"("proxy_server":"http=localhost:8080","set_at":"2024-06-01T12:00:00Z"})");
  observe_now();
  EXPECT_EQ(table_.get(kSid), (Observation{std::nullopt, "http=localhost:8080", "localhost", 8080,
                                           clock_.monotonic_now()}));
  EXPECT_EQ(log_.lines().size(), 2u);
}

// A refused marker does not refresh the entry; even observed_at keeps the earlier reading.
TEST_F(ObserveTest, AnIgnoredMarkerLeavesAnEarlierObservationInPlace) {
  write_marker(marker());
  observe_now();
  const std::optional<Observation> first = table_.get(kSid);
  clock_.advance(30s);
  write_marker(marker("10.0.0.5"));
  observe_now();
  EXPECT_EQ(table_.get(kSid), first);
}

// Neither a missing file nor a folder at the marker path produces a log line or an entry.
TEST_F(ObserveTest, DoesNothingWithoutAReadableMarkerFile) {
  observe_now();  // no file yet
  std::filesystem::create_directory(utf8_path(*marker_path()));
  observe_now();  // a folder where the file should be
  EXPECT_TRUE(log_.lines().empty());
  EXPECT_EQ(table_.get(kSid), std::nullopt);
}

// A valid marker exists under the fixture's folder, but with ProgramData unset or empty it is
// never found.
TEST_F(ObserveTest, DoesNothingWithoutProgramData) {
  write_marker(marker());
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    test::ScopedEnvironment program_data("ProgramData", value);
    observe_now();
  }
  EXPECT_TRUE(log_.lines().empty());
  EXPECT_EQ(table_.get(kSid), std::nullopt);
}

// The ProgramData path holds non-ASCII UTF-8 text, which must reach the file system unchanged.
TEST_F(ObserveTest, FindsTheMarkerUnderANonAsciiProgramData) {
  const std::string folder = join_path(root_.path(), "D\xC3\xA4t\xC3\xA4 \xE6\x95\xB0\xE6\x8D\xAE");
  std::filesystem::create_directories(utf8_path(join_path(folder, "Norvale")));
  test::ScopedEnvironment program_data("ProgramData", folder);
  write_marker(marker());
  observe_now();
  EXPECT_TRUE(table_.get(kSid));
}

// The two-argument observe uses the process-wide table and the system clock. The entry is removed
// before any assertion can stop the test, so no later test sees it.
TEST_F(ObserveTest, ProcessWideTableAndSystemClock) {
  // A set_at in the future is fresh whatever the real clock says.
  write_marker(marker("127.0.0.1", "7890", "\"9999-01-01T00:00:00Z\""));
  const Clock::Instant before = std::chrono::steady_clock::now();
  observe(kSid, log_);
  const std::optional<Observation> observation = ObservationTable::instance().get(kSid);
  ObservationTable::instance().remove(kSid);
  ASSERT_TRUE(observation);
  EXPECT_GE(observation->observed_at, before);
  EXPECT_LE(observation->observed_at, std::chrono::steady_clock::now());
}

// Fresh means now − set_at ≤ 604,800,000 ms, and any future set_at is fresh. For example, set_at 0
// is fresh at now 604,800,000 but stale one millisecond later. The INT64 extremes show the
// comparison does not overflow: INT64_MIN against INT64_MAX is stale rather than wrapping to
// fresh.
TEST(MarkerFreshness, SevenDaysIsTheLimitAndTheFutureIsFresh) {
  struct Case {
    std::int64_t set_at;
    std::int64_t now;
    bool fresh;
  };
  const std::vector<Case> cases = {
      {0, kSevenDaysMs, true},
      {0, kSevenDaysMs + 1, false},
      {kSevenDaysMs, 0, true},
      {INT64_MAX, 0, true},
      {INT64_MIN, 0, false},
      {INT64_MIN, INT64_MAX, false},
      {INT64_MAX - kSevenDaysMs, INT64_MAX, true},
      {INT64_MAX - kSevenDaysMs - 1, INT64_MAX, false},
      {-62167219200000, 1717243200000, false},
      {INT64_MIN, INT64_MIN + kSevenDaysMs - 1, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_marker_fresh(c.set_at, c.now), c.fresh) << c.set_at << " at " << c.now;
  }
}

// Recording a SID again replaces its entry, removing a missing SID does nothing, and keys match
// only byte for byte.
TEST(ObservationTable, RecordGetRemovePerSid) {
  ObservationTable table;
  const Observation a{1, "a:1", "a", 1, Clock::Instant()};
  const Observation b{std::nullopt, "b:2", "b", 2, Clock::Instant() + 5s};
  table.remove("S-1");  // nothing there: no effect
  table.record("S-1", a);
  table.record("S-2", b);
  EXPECT_EQ(table.get("S-1"), a);
  EXPECT_EQ(table.get("s-1"), std::nullopt);  // compared byte for byte
  table.record("S-1", b);
  EXPECT_EQ(table.get("S-1"), b);
  table.remove("S-1");
  EXPECT_EQ(table.get("S-1"), std::nullopt);
  EXPECT_EQ(table.get("S-2"), b);
}

// Four threads each make 500 record, get and occasional remove calls over seven SIDs. Afterward,
// any surviving entry must be one whole Observation as some thread wrote it.
TEST(ObservationTable, ConcurrentUseKeepsOneEntryPerSid) {
  ObservationTable table;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&table, t] {
      for (int i = 0; i < 500; ++i) {
        const std::string sid = "S-" + std::to_string(i % 7);
        table.record(sid, Observation{t, "p", "h", static_cast<std::uint16_t>(i + 1), {}});
        (void)table.get(sid);
        if (i % 5 == 0) table.remove(sid);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < 7; ++i) {
    const std::optional<Observation> entry = table.get("S-" + std::to_string(i));
    if (entry) {
      EXPECT_EQ(entry->proxy_server, "p");
    }
  }
}

// A time one hour before 1970 clamps to 0, while 1500 ms after it gives 1500. A real reading later
// than 2020 shows default_clock uses the system clock.
TEST(SystemClock, WallReadingsBefore1970CountAsZero) {
  using std::chrono::system_clock;
  EXPECT_EQ(milliseconds_since_1970(system_clock::time_point() - std::chrono::hours(1)), 0);
  EXPECT_EQ(milliseconds_since_1970(system_clock::time_point() + 1500ms), 1500);
  EXPECT_GT(default_clock().wall_now_ms(), *parse_set_at("2020-01-01T00:00:00Z"));
}

}  // namespace
}  // namespace norvale
