/*
 * Decides whether the console user's proxy setting is a leftover and switches it off. A Shutdown
 * check needs only an existing Observation; other checks first probe the GUI lock and require a
 * fresh Observation. Then a registry snapshot must pass check_settings. Shutdown answers Clean at
 * that point. Other kinds also probe the observed port and need the pending confirmation before
 * answering Clean. Bails that show the setting is no longer the GUI's call forget_user, which
 * clears both shared tables for the user. clean_residue acts on a Clean.
 */
#include "watchdog/residue_check.h"

#include <algorithm>

#include "watchdog/proxy_text.h"
#include "watchdog/watchdog_timing.h"

namespace norvale {

namespace {

// A marker without a pid is logged as "?".
std::string pid_text(std::optional<std::int64_t> pid) {
  return pid ? std::to_string(*pid) : "?";
}

}  // namespace

ResidueCheck::ResidueCheck(ResidueInputs& inputs, const Clock& clock, LogSink& log,
                           ObservationTable& observations, PendingConfirmation& pending)
    : inputs_(inputs), clock_(clock), log_(log), observations_(observations), pending_(pending) {}

boost::asio::awaitable<ResidueVerdict> ResidueCheck::check_residue(TriggerKind kind) {
  const std::optional<std::string> found_sid = inputs_.console_user_sid();
  if (!found_sid) co_return Bail{"no-console-user"};
  const std::string& sid = *found_sid;

  std::optional<Observation> observation;
  // Shutdown skips the lock probe and the staleness test.
  if (kind == TriggerKind::Shutdown) {
    observation = observations_.get(sid);
    if (!observation) co_return Bail{"no-prior-observation"};
  } else {
    switch (inputs_.probe_gui_lock(sid)) {
      case LockProbeResult::Held:
        // While the GUI holds its lock, its Observation is refreshed from the marker for later
        // checks.
        inputs_.observe(sid);
        co_return Bail{"gui-alive"};
      case LockProbeResult::Failed:
        co_return Bail{"lock-probe-failed"};
      case LockProbeResult::Absent:
      case LockProbeResult::Free:
        break;
    }
    observation = observations_.get(sid);
    const Clock::Instant now = clock_.monotonic_now();
    // The comparison guards the subtraction: an observation stamped at or after now counts as
    // fresh.
    if (!observation ||
        (now > observation->observed_at && now - observation->observed_at > kObservationLifetime)) {
      forget_user(sid);
      co_return Bail{"no-prior-observation-or-stale"};
    }
  }

  RegistryResult<InternetSettingsSnapshot> snapshot = inputs_.read_internet_settings(sid);
  if (!snapshot) co_return Bail{"registry-read-failed"};
  if (std::optional<Bail> bail = check_settings(sid, *observation, *snapshot)) co_return *bail;

  // Shutdown neither probes the port nor waits for confirmation.
  if (kind == TriggerKind::Shutdown)
    co_return Clean{observation->pid, sid, observation->observed_at};

  // The probe goes where the GUI said it listens, not to the registry's entries.
  if (co_await inputs_.probe_port(observation->host, observation->port)) {
    // A live core keeps the Observation. Without one, a listener on the port belongs to someone
    // else, and the user is forgotten.
    if (inputs_.core_still_running()) co_return Bail{"orphan-core-alive"};
    forget_user(sid);
    co_return Bail{"alien-owner-on-same-port"};
  }

  const Clock::Instant now = clock_.monotonic_now();
  // The dereference relies on check_settings having bailed when ProxyServer is absent.
  if (pending_.confirm_or_record(sid, *snapshot->proxy_server, now, kConfirmationAge)) {
    co_return Clean{observation->pid, sid, observation->observed_at};
  }
  co_return Pending{};
}

std::optional<Bail> ResidueCheck::check_settings(const std::string& sid,
                                                 const Observation& observation,
                                                 const InternetSettingsSnapshot& snapshot) {
  if (!snapshot.proxy_enabled) {
    forget_user(sid);
    return Bail{"ProxyEnable=0"};
  }
  if (!snapshot.proxy_server) {
    forget_user(sid);
    return Bail{"ProxyServer-empty"};
  }
  if (snapshot.auto_config_url) {
    forget_user(sid);
    return Bail{"AutoConfigURL-set"};
  }
  const std::vector<ProxyEntry> entries = parse_proxy_server(*snapshot.proxy_server);
  // This is the only bail in check_settings that keeps the Observation and the pending suspicion.
  if (entries.empty()) return Bail{"ProxyServer-unparsable"};
  if (!std::all_of(entries.begin(), entries.end(),
                   [](const ProxyEntry& e) { return is_loopback_host(e.host); })) {
    forget_user(sid);
    return Bail{"non-loopback-proxy"};
  }
  // This is a plain text comparison, so a change only in spacing or letter case also bails.
  if (*snapshot.proxy_server != observation.proxy_server) {
    forget_user(sid);
    return Bail{"registry-changed-since-observation"};
  }
  return std::nullopt;
}

void ResidueCheck::forget_user(const std::string& sid) {
  observations_.remove(sid);
  pending_.forget(sid);
}

void ResidueCheck::clean_residue(const std::string& sid, Clock::Instant observed_at,
                                 std::optional<std::int64_t> pid, std::string_view label) {
  const Clock::Instant now = clock_.monotonic_now();
  // If the observation is not earlier than now, the logged age is 0.
  const std::int64_t age_ms =
      now > observed_at
          ? std::chrono::duration_cast<std::chrono::milliseconds>(now - observed_at).count()
          : 0;
  const std::string pid_shown = pid_text(pid);

  const RegistryResult<void> disabled = inputs_.disable_proxy(sid);
  // A failure changes nothing else, so the Observation and the pending suspicion stay for a later
  // check.
  if (!disabled) {
    log_.append("cleanup failed (" + std::string(label) + ") pid=" + pid_shown + ": " +
                disabled.error().text());
    return;
  }
  log_.append("cleaned ProxyEnable=0 (" + std::string(label) + "): observed alive " +
              std::to_string(age_ms) + "ms ago pid=" + pid_shown);
  inputs_.delete_marker();
  observations_.remove(sid);
  // This clears the pending confirmation outright, unlike forget_user, which goes through
  // forget(sid).
  pending_.clear();
}

}  // namespace norvale
