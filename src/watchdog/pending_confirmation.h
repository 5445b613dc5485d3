#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "watchdog/clock.h"

namespace norvale {

/// The one suspicion of residue awaiting confirmation, for whichever user it was. Safe for
/// concurrent use: each operation is one test-and-update under the one lock.
class PendingConfirmation {
 public:
  struct Record {
    std::string sid;
    /// ProxyServer exactly as read when the suspicion arose.
    std::string proxy_server;
    Clock::Instant recorded_at;
    friend bool operator==(const Record&, const Record&) = default;
  };

  PendingConfirmation() = default;
  PendingConfirmation(const PendingConfirmation&) = delete;
  PendingConfirmation& operator=(const PendingConfirmation&) = delete;

  /// The process-wide record, created empty on first use.
  static PendingConfirmation& instance();

  /// True, and the slot emptied, when it holds this user's suspicion of this same ProxyServer
  /// text and that is at least `confirmation_age` old at `now`. Otherwise the slot is set to
  /// this suspicion at `now`, replacing whatever it held (a young match is renewed), and false.
  bool confirm_or_record(std::string_view sid, std::string_view proxy_server, Clock::Instant now,
                         std::chrono::nanoseconds confirmation_age);

  /// Empties the slot when it holds a record of this user.
  void forget(std::string_view sid);
  /// Empties the slot whoever's record it holds.
  void clear();
  /// A copy of the record, if any.
  std::optional<Record> current() const;

 private:
  mutable std::mutex lock_;
  std::optional<Record> record_;
};

}  // namespace norvale
