/*
 * Runs residue checks on a schedule and acts on each verdict. Both run_periodic and
 * run_preshutdown end in watchdog_pass, which asks the ResidueCheck for a verdict. A Clean verdict
 * leads to a cleanup at once, and a Bail verdict to a log line unless its reason is quiet. Any
 * other verdict leads to a logged confirmation wait and a second check, and only a Clean result
 * from that second check is acted on. All waiting goes through the injected timer.
 */
#include "watchdog/watchdog_scheduler.h"

#include <string>
#include <variant>

#include "watchdog/watchdog_timing.h"

namespace norvale {

namespace {

/// Reasons that only say there is nothing to look at; logging them would fill the log.
bool is_quiet_reason(std::string_view reason) {
  return reason == "ProxyEnable=0" || reason == "no-console-user";
}

}  // namespace

WatchdogScheduler::WatchdogScheduler(ResidueCheck& check, WatchdogTimer& timer, LogSink& log)
    : check_(check), timer_(timer), log_(log) {}

boost::asio::awaitable<void> WatchdogScheduler::run_periodic() {
  // The first pass comes after 60 s, then one every 30 s counted from the end of the previous
  // pass, so a pass that waits for confirmation pushes the next one back.
  co_await timer_.wait(kFirstPassDelay);
  co_await watchdog_pass(TriggerKind::Startup);
  for (;;) {
    co_await timer_.wait(kPassInterval);
    co_await watchdog_pass(TriggerKind::Periodic);
  }
}

boost::asio::awaitable<void> WatchdogScheduler::run_preshutdown() {
  // The Observation is refreshed only while the GUI holds its lock, so the Shutdown pass sees a
  // current record; with no console user, control goes straight to the pass.
  if (std::optional<std::string> sid = check_.inputs().console_user_sid()) {
    if (check_.inputs().probe_gui_lock(*sid) == LockProbeResult::Held)
      check_.inputs().observe(*sid);
  }
  co_await watchdog_pass(TriggerKind::Shutdown);
}

boost::asio::awaitable<void> WatchdogScheduler::watchdog_pass(TriggerKind kind) {
  const ResidueVerdict verdict = co_await check_.check_residue(kind);
  if (const auto* clean = std::get_if<Clean>(&verdict)) {
    check_.clean_residue(clean->sid, clean->observed_at, clean->pid, "direct");
    co_return;
  }
  if (const auto* bail = std::get_if<Bail>(&verdict)) {
    if (!is_quiet_reason(bail->reason)) {
      log_.append("bail(" + std::string(display_text(kind)) + "): " + std::string(bail->reason));
    }
    co_return;
  }
  log_.append("pending(" + std::string(display_text(kind)) +
              "): residue suspected, awaiting 30s confirmation");
  co_await timer_.wait(kConfirmationWait);
  // The second verdict alone decides the outcome: a Bail or another non-Clean result ends the pass
  // with no log line.
  const ResidueVerdict second = co_await check_.check_residue(kind);
  if (const auto* clean = std::get_if<Clean>(&second)) {
    check_.clean_residue(clean->sid, clean->observed_at, clean->pid, "after-confirmation");
  }
}

}  // namespace norvale
