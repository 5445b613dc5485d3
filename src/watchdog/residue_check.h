#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "watchdog/clock.h"
#include "watchdog/log_sink.h"
#include "watchdog/observation_table.h"
#include "watchdog/pending_confirmation.h"
#include "watchdog/residue_inputs.h"
#include "watchdog/residue_verdict.h"
#include "watchdog/trigger_kind.h"

namespace norvale {

/// Decides whether the console user's proxy setting is a leftover of a GUI that is gone, and
/// switches such a leftover off. Safe to run from several tasks at once: its shared memory is
/// the Observation table and the pending confirmation, each guarded by its own lock, never
/// both at once and neither across the port probe.
class ResidueCheck {
 public:
  ResidueCheck(ResidueInputs& inputs, const Clock& clock, LogSink& log,
               ObservationTable& observations, PendingConfirmation& pending);

  /// One check; `Pending` only for Startup and Periodic. Its only wait is the port probe.
  boost::asio::awaitable<ResidueVerdict> check_residue(TriggerKind kind);

  /// Forgets the user's Observation, and the pending suspicion if it is this user's.
  void forget_user(const std::string& sid);

  /// Switches the user's proxy off and logs the outcome; on success also deletes the marker and
  /// forgets the Observation and any pending suspicion. `label` says how the verdict was reached.
  void clean_residue(const std::string& sid, Clock::Instant observed_at,
                     std::optional<std::int64_t> pid, std::string_view label);

  ResidueInputs& inputs() { return inputs_; }

 private:
  /// Steps that need no wait: from the Observation to the comparison with the registry.
  std::optional<Bail> check_settings(const std::string& sid, const Observation& observation,
                                     const InternetSettingsSnapshot& snapshot);

  ResidueInputs& inputs_;
  const Clock& clock_;
  LogSink& log_;
  ObservationTable& observations_;
  PendingConfirmation& pending_;
};

}  // namespace norvale
