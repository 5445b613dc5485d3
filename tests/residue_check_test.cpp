/*
 * Drives ResidueCheck through fake registry, lock, port and process inputs, a manually advanced
 * clock and a recording log, and checks each verdict: a Bail naming its reason, Pending while a
 * suspicion awaits confirmation, or Clean with the pid, SID and observation time. The
 * ObservationTable and PendingConfirmation keep their state across checks within a test, so each
 * test depends on the order of its calls and clock advances. check_residue is a coroutine run to
 * completion for each check. clean_residue is called directly to see what a cleanup changes.
 */
#include <gtest/gtest.h>

#include <functional>

#include "support/fake_residue_inputs.h"
#include "support/manual_clock.h"
#include "watchdog/residue_check.h"
#include "watchdog/watchdog_timing.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSid = "S-1-5-21-1-2-3-1001";

class ResidueCheckTest : public testing::Test {
 protected:
  // Gives every test a fresh observation, so the default checks below reach Pending instead of
  // bailing for want of one.
  void SetUp() override { observe_now(); }

  /// Records an Observation as a fresh marker would, at the current virtual time.
  void observe_now(std::string proxy_server = "127.0.0.1:7890") {
    observations_.record(kSid, Observation{4242, std::move(proxy_server), "127.0.0.1", 7890,
                                           clock_.monotonic_now()});
  }

  ResidueVerdict check(TriggerKind kind = TriggerKind::Periodic) {
    return test::run_to_completion(check_.check_residue(kind));
  }

  test::FakeResidueInputs inputs_;
  test::ManualClock clock_;
  test::RecordingLog log_;
  ObservationTable observations_;
  PendingConfirmation pending_;
  // Declared last because members are built in declaration order, so everything handed to
  // ResidueCheck exists before it is constructed.
  ResidueCheck check_{inputs_, clock_, log_, observations_, pending_};
};

// One bail reason, whether reaching it should drop the user's observation and pending suspicion,
// and how to set the inputs to reach it.
struct ReasonCase {
  const char* reason;
  bool forgets;
  std::function<void(test::FakeResidueInputs&)> arrange;
};

TEST_F(ResidueCheckTest, EachBailReasonAndWhetherItForgetsTheUser) {
  const ReasonCase cases[] = {
      {"no-console-user", false, [](auto& in) { in.sid.reset(); }},
      {"lock-probe-failed", false, [](auto& in) { in.lock = LockProbeResult::Failed; }},
      {"registry-read-failed", false, [](auto& in) { in.read_error = 2; }},
      {"ProxyEnable=0", true, [](auto& in) { in.settings.proxy_enabled = false; }},
      {"ProxyServer-empty", true, [](auto& in) { in.settings.proxy_server.reset(); }},
      {"AutoConfigURL-set", true,
       [](auto& in) { in.settings.auto_config_url = "http://wpad/wpad.dat"; }},
      {"ProxyServer-unparsable", false, [](auto& in) { in.settings.proxy_server = "   "; }},
      {"non-loopback-proxy", true,
       [](auto& in) { in.settings.proxy_server = "http=127.0.0.1:7890;https=10.0.0.1:80"; }},
      {"registry-changed-since-observation", true,
       [](auto& in) { in.settings.proxy_server = "127.0.0.1:7891"; }},
      {"orphan-core-alive", false, [](auto& in) { in.port_open = in.core_running = true; }},
      {"alien-owner-on-same-port", true, [](auto& in) { in.port_open = true; }},
  };
  for (const ReasonCase& c : cases) {
    SCOPED_TRACE(c.reason);
    // Each case starts from default inputs, a fresh observation and a pending suspicion for the
    // same user and text, so an earlier case's changes or forgetting cannot leak into it.
    inputs_ = test::FakeResidueInputs();
    observe_now();
    pending_.confirm_or_record(kSid, "127.0.0.1:7890", clock_.monotonic_now(), kConfirmationAge);
    c.arrange(inputs_);
    EXPECT_EQ(check(), ResidueVerdict(Bail{c.reason}));
    // Forgetting bails drop both the observation and the pending record. The others, such as a
    // failed lock probe or an orphan core still alive, keep both for a later check.
    EXPECT_EQ(observations_.get(kSid).has_value(), !c.forgets);
    EXPECT_EQ(pending_.current().has_value(), !c.forgets);
    // No bail reason may switch the proxy off.
    EXPECT_TRUE(inputs_.disabled.empty());
  }
}

// With the lock held, the user is still recorded as observed, but the check bails as gui-alive
// before any port probe.
TEST_F(ResidueCheckTest, HeldLockObservesFirstThenBails) {
  inputs_.lock = LockProbeResult::Held;
  EXPECT_EQ(check(), ResidueVerdict(Bail{"gui-alive"}));
  EXPECT_EQ(inputs_.observed, std::vector<std::string>{kSid});
  EXPECT_TRUE(inputs_.probes.empty());
}

// Freshness is inclusive. At exactly 300 s the check still goes on to Pending, while an
// observation 300 s plus 1 ns old bails as stale and drops both records. The next check then bails
// the same way for lack of one.
TEST_F(ResidueCheckTest, ObservationIsFreshForExactlyThreeHundredSeconds) {
  clock_.advance(300s);
  EXPECT_EQ(check(), ResidueVerdict(Pending{}));
  EXPECT_TRUE(pending_.current().has_value());

  observations_.record(kSid, Observation{1, "127.0.0.1:7890", "127.0.0.1", 7890,
                                         clock_.monotonic_now() - 300s - 1ns});
  EXPECT_EQ(check(), ResidueVerdict(Bail{"no-prior-observation-or-stale"}));
  EXPECT_FALSE(observations_.get(kSid).has_value());
  EXPECT_FALSE(pending_.current().has_value());

  EXPECT_EQ(check(), ResidueVerdict(Bail{"no-prior-observation-or-stale"}));
}

// The probe goes to the host and port stored in the observation, LOCALHOST and 1080 with the
// letter case kept, not to the address named by ProxyServer.
TEST_F(ResidueCheckTest, ProbesTheObservedListenerNotTheRegistryEntries) {
  observations_.record(kSid,
                       Observation{1, "127.0.0.1:7890", "LOCALHOST", 1080, clock_.monotonic_now()});
  check();
  ASSERT_EQ(inputs_.probes.size(), 1u);
  EXPECT_EQ(inputs_.probes[0], (std::pair<std::string, std::uint16_t>("LOCALHOST", 1080)));
}

// A pending record younger than the confirmation age is renewed, so confirmation needs two checks
// at least 30 s apart. After 29 s the record moves to first + 29 s, and 30 s after that the check
// confirms with Clean.
TEST_F(ResidueCheckTest, SuspicionConfirmsAfterThirtySecondsAndRenewsWhenYounger) {
  EXPECT_EQ(check(), ResidueVerdict(Pending{}));
  const Clock::Instant first = pending_.current()->recorded_at;
  clock_.advance(29s);
  EXPECT_EQ(check(), ResidueVerdict(Pending{}));
  EXPECT_EQ(pending_.current()->recorded_at, first + 29s);
  clock_.advance(30s);
  const Observation observation = *observations_.get(kSid);
  EXPECT_EQ(check(), ResidueVerdict(Clean{4242, kSid, observation.observed_at}));
  EXPECT_FALSE(pending_.current().has_value());
  EXPECT_TRUE(observations_.get(kSid).has_value());  // forgotten only by a successful cleanup
}

// The process holds one pending record, matched by SID and ProxyServer text. A check for user B
// replaces user A's record, so A's next check 31 s later records anew instead of confirming, and a
// changed ProxyServer text restarts it once more.
TEST_F(ResidueCheckTest, OneSuspicionForTheWholeProcess) {
  EXPECT_EQ(check(), ResidueVerdict(Pending{}));
  inputs_.sid = "S-1-5-21-9-9-9-2002";
  observations_.record(*inputs_.sid,
                       Observation{7, "127.0.0.1:7890", "127.0.0.1", 7890, clock_.monotonic_now()});
  EXPECT_EQ(check(), ResidueVerdict(Pending{}));
  EXPECT_EQ(pending_.current()->sid, *inputs_.sid);

  inputs_.sid = kSid;
  clock_.advance(31s);
  EXPECT_EQ(check(), ResidueVerdict(Pending{}));  // user B's record replaced, so user A starts over
  EXPECT_EQ(pending_.current()->sid, kSid);

  inputs_.settings.proxy_server = "http=127.0.0.1:7890";
  observe_now("http=127.0.0.1:7890");
  clock_.advance(31s);
  EXPECT_EQ(check(), ResidueVerdict(Pending{}));  // another ProxyServer text: no match either
}

// A Shutdown trigger ignores the held lock, the open port and an hour-old observation, and goes
// straight to Clean without observing or probing. It still needs an observation and bails with a
// reason of its own when none is recorded.
TEST_F(ResidueCheckTest, ShutdownSkipsLockFreshnessAndProbe) {
  inputs_.lock = LockProbeResult::Held;
  inputs_.port_open = true;
  clock_.advance(1h);
  const Observation observation = *observations_.get(kSid);
  EXPECT_EQ(check(TriggerKind::Shutdown),
            ResidueVerdict(Clean{4242, kSid, observation.observed_at}));
  EXPECT_TRUE(inputs_.probes.empty());
  EXPECT_TRUE(inputs_.observed.empty());
  EXPECT_FALSE(pending_.current().has_value());

  observations_.remove(kSid);
  EXPECT_EQ(check(TriggerKind::Shutdown), ResidueVerdict(Bail{"no-prior-observation"}));
}

// clean_residue switches the proxy off for the SID and logs the observation's age in whole
// milliseconds, 61234567 µs giving 61234ms. It deletes the marker once and clears the observation
// and the pending record, even though that record belongs to another SID.
TEST_F(ResidueCheckTest, SuccessfulCleanupSwitchesOffAndTidiesUp) {
  pending_.confirm_or_record("S-1-5-21-other", "127.0.0.1:1", clock_.monotonic_now(),
                             kConfirmationAge);
  const Clock::Instant observed_at = clock_.monotonic_now();
  clock_.advance(61234567us);
  check_.clean_residue(kSid, observed_at, 4242, "after-confirmation");
  EXPECT_EQ(inputs_.disabled, std::vector<std::string>{kSid});
  EXPECT_EQ(log_.lines,
            std::vector<std::string>{
                "cleaned ProxyEnable=0 (after-confirmation): observed alive 61234ms ago pid=4242"});
  EXPECT_EQ(inputs_.marker_deletions, 1);
  EXPECT_FALSE(observations_.get(kSid).has_value());
  EXPECT_FALSE(pending_.current().has_value());
}

// When switching off fails, the log shows ? for the absent pid and ends with the OS error code,
// and the marker, observation and pending record all stay.
TEST_F(ResidueCheckTest, FailedCleanupTouchesNothingElse) {
  inputs_.disable_error = 5;
  pending_.confirm_or_record(kSid, "127.0.0.1:7890", clock_.monotonic_now(), kConfirmationAge);
  check_.clean_residue(kSid, clock_.monotonic_now(), std::nullopt, "direct");
  ASSERT_EQ(log_.lines.size(), 1u);
  EXPECT_TRUE(log_.lines[0].starts_with("cleanup failed (direct) pid=?: ")) << log_.lines[0];
  EXPECT_TRUE(log_.lines[0].ends_with(" (os error 5)")) << log_.lines[0];
  EXPECT_EQ(inputs_.marker_deletions, 0);
  EXPECT_TRUE(observations_.get(kSid).has_value());
  EXPECT_TRUE(pending_.current().has_value());
}

}  // namespace
}  // namespace norvale
