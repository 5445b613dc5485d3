#include <gtest/gtest.h>

#include "support/fake_residue_inputs.h"
#include "support/manual_clock.h"
#include "watchdog/watchdog_scheduler.h"
#include "watchdog/watchdog_timing.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSid = "S-1-5-21-1-2-3-1001";

/// Thrown by the virtual timer once the test has seen enough of a schedule.
struct ScheduleEnd {};

/// Waits in virtual time: each wait moves the clock on at once. Runs out after a set number of
/// waits, which ends a schedule that never ends by itself.
class VirtualTimer : public WatchdogTimer {
 public:
  explicit VirtualTimer(test::ManualClock& clock) : clock_(clock) {}
  boost::asio::awaitable<void> wait(std::chrono::seconds duration) override {
    if (waits_left-- == 0) throw ScheduleEnd{};
    clock_.advance(duration);
    if (on_wait) on_wait(duration);
    co_return;
  }
  int waits_left = 1000;
  std::function<void(std::chrono::seconds)> on_wait;

 private:
  test::ManualClock& clock_;
};

/// Log lines with the virtual time, in seconds since the schedule began, at which each came.
class TimedLog : public LogSink {
 public:
  TimedLog(const test::ManualClock& clock) : clock_(clock), start_(clock.monotonic_now()) {}
  void append(std::string_view message) override {
    lines.emplace_back(
        std::chrono::duration_cast<std::chrono::seconds>(clock_.monotonic_now() - start_).count(),
        std::string(message));
  }
  std::vector<std::pair<long long, std::string>> lines;

 private:
  const test::ManualClock& clock_;
  Clock::Instant start_;
};

class WatchdogSchedulerTest : public testing::Test {
 protected:
  void run_periodic_for(int waits) {
    timer_.waits_left = waits;
    EXPECT_THROW(test::run_to_completion(scheduler_.run_periodic()), ScheduleEnd);
  }
  void observe_now() {
    observations_.record(
        kSid, Observation{77, "127.0.0.1:7890", "127.0.0.1", 7890, clock_.monotonic_now()});
  }

  test::FakeResidueInputs inputs_;
  test::ManualClock clock_;
  TimedLog log_{clock_};
  ObservationTable observations_;
  PendingConfirmation pending_;
  ResidueCheck check_{inputs_, clock_, log_, observations_, pending_};
  VirtualTimer timer_{clock_};
  WatchdogScheduler scheduler_{check_, timer_, log_};
};

TEST_F(WatchdogSchedulerTest, FirstPassAfterSixtySecondsThenEveryThirtyAfterTheLast) {
  std::vector<std::chrono::seconds> waits;
  timer_.on_wait = [&](std::chrono::seconds d) { waits.push_back(d); };
  run_periodic_for(4);
  EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{60s, 30s, 30s, 30s}));
  // No Observation and a GUI that is gone: every pass says so, the first as Startup.
  const std::vector<std::pair<long long, std::string>> expected{
      {60, "bail(Startup): no-prior-observation-or-stale"},
      {90, "bail(Periodic): no-prior-observation-or-stale"},
      {120, "bail(Periodic): no-prior-observation-or-stale"},
      {150, "bail(Periodic): no-prior-observation-or-stale"},
  };
  EXPECT_EQ(log_.lines, expected);
}

TEST_F(WatchdogSchedulerTest, NothingBeforeTheFirstPass) {
  inputs_.lock = LockProbeResult::Held;
  run_periodic_for(0);
  EXPECT_TRUE(inputs_.observed.empty());
  EXPECT_TRUE(log_.lines.empty());
}

TEST_F(WatchdogSchedulerTest, PendingThenCleanAfterConfirmationPushesTheNextPassBack) {
  observe_now();
  run_periodic_for(3);  // 60 s first pass, 30 s confirmation, 30 s to the next pass, then stop
  ASSERT_GE(log_.lines.size(), 2u);
  EXPECT_EQ(log_.lines[0],
            (std::pair<long long, std::string>{
                60, "pending(Startup): residue suspected, awaiting 30s confirmation"}));
  EXPECT_EQ(
      log_.lines[1],
      (std::pair<long long, std::string>{
          90, "cleaned ProxyEnable=0 (after-confirmation): observed alive 90000ms ago pid=77"}));
  EXPECT_EQ(inputs_.disabled, std::vector<std::string>{kSid});
  // The next pass comes 30 s after the cleanup, 60 s after the pending line; the proxy is off.
  ASSERT_EQ(log_.lines.size(), 3u);
  EXPECT_EQ(log_.lines[2], (std::pair<long long, std::string>{
                               120, "bail(Periodic): no-prior-observation-or-stale"}));
}

TEST_F(WatchdogSchedulerTest, PendingThenBailOrPendingWritesOnlyThePendingLine) {
  observe_now();
  timer_.on_wait = [this](std::chrono::seconds d) {
    if (d == 30s) inputs_.settings.proxy_enabled = false;  // the user switched it off meanwhile
  };
  timer_.waits_left = 2;
  EXPECT_THROW(test::run_to_completion(scheduler_.run_periodic()), ScheduleEnd);
  EXPECT_EQ(log_.lines,
            (std::vector<std::pair<long long, std::string>>{
                {60, "pending(Startup): residue suspected, awaiting 30s confirmation"}}));

  log_.lines.clear();
  inputs_.settings.proxy_enabled = true;
  observe_now();
  pending_.clear();
  timer_.on_wait = [this](std::chrono::seconds) {
    pending_.clear();
  };  // another record took the slot
  test::run_to_completion(scheduler_.watchdog_pass(TriggerKind::Periodic));
  ASSERT_EQ(log_.lines.size(), 1u);
  EXPECT_EQ(log_.lines[0].second,
            "pending(Periodic): residue suspected, awaiting 30s confirmation");
  EXPECT_TRUE(inputs_.disabled.empty());
}

TEST_F(WatchdogSchedulerTest, QuietReasonsWriteNothingOthersEveryTime) {
  inputs_.sid.reset();
  test::run_to_completion(scheduler_.watchdog_pass(TriggerKind::Periodic));
  inputs_.sid = kSid;
  observe_now();
  inputs_.settings.proxy_enabled = false;
  test::run_to_completion(scheduler_.watchdog_pass(TriggerKind::Periodic));
  EXPECT_TRUE(log_.lines.empty());

  inputs_.lock = LockProbeResult::Held;
  test::run_to_completion(scheduler_.watchdog_pass(TriggerKind::Periodic));
  test::run_to_completion(scheduler_.watchdog_pass(TriggerKind::Periodic));
  ASSERT_EQ(log_.lines.size(), 2u);
  EXPECT_EQ(log_.lines[1].second, "bail(Periodic): gui-alive");
}

TEST_F(WatchdogSchedulerTest, ImmediateCleanIsDirectWithoutAPendingLine) {
  observe_now();
  pending_.confirm_or_record(kSid, "127.0.0.1:7890", clock_.monotonic_now(), kConfirmationAge);
  clock_.advance(45s);  // an old matching suspicion confirms at once
  test::run_to_completion(scheduler_.watchdog_pass(TriggerKind::Periodic));
  ASSERT_EQ(log_.lines.size(), 1u);
  EXPECT_EQ(log_.lines[0].second,
            "cleaned ProxyEnable=0 (direct): observed alive 45000ms ago pid=77");
}

TEST_F(WatchdogSchedulerTest, PreshutdownObservesALiveGuiThenCleansDirectly) {
  inputs_.lock = LockProbeResult::Held;
  inputs_.on_observe = [this](const std::string&) { observe_now(); };
  test::run_to_completion(scheduler_.run_preshutdown());
  EXPECT_EQ(inputs_.observed, std::vector<std::string>{kSid});
  EXPECT_TRUE(inputs_.probes.empty());
  ASSERT_EQ(log_.lines.size(), 1u);
  EXPECT_EQ(log_.lines[0].second, "cleaned ProxyEnable=0 (direct): observed alive 0ms ago pid=77");

  log_.lines.clear();
  inputs_.observed.clear();
  inputs_.sid.reset();
  test::run_to_completion(scheduler_.run_preshutdown());
  EXPECT_TRUE(inputs_.observed.empty());
  EXPECT_TRUE(log_.lines.empty());
}

}  // namespace
}  // namespace norvale
