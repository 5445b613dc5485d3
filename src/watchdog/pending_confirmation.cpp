/*
 * Holds at most one pending residue suspicion, across all users, behind a mutex. A suspicion is
 * confirmed only when the same user and ProxyServer text come back after the required age.
 */
#include "watchdog/pending_confirmation.h"

namespace norvale {

PendingConfirmation& PendingConfirmation::instance() {
  static PendingConfirmation* const pending = new PendingConfirmation();
  return *pending;
}

bool PendingConfirmation::confirm_or_record(std::string_view sid, std::string_view proxy_server,
                                            Clock::Instant now,
                                            std::chrono::nanoseconds confirmation_age) {
  const std::lock_guard guard(lock_);
  // The now >= recorded_at test stops an earlier reading from passing. For example, with a record
  // at t and an age of 30 s, a call at t+10 s renews the record to t+10 s, so confirmation then
  // needs t+40 s.
  if (record_ && record_->sid == sid && record_->proxy_server == proxy_server &&
      now >= record_->recorded_at && now - record_->recorded_at >= confirmation_age) {
    record_.reset();
    return true;
  }
  record_ = Record{std::string(sid), std::string(proxy_server), now};
  return false;
}

void PendingConfirmation::forget(std::string_view sid) {
  const std::lock_guard guard(lock_);
  if (record_ && record_->sid == sid) record_.reset();
}

void PendingConfirmation::clear() {
  const std::lock_guard guard(lock_);
  record_.reset();
}

std::optional<PendingConfirmation::Record> PendingConfirmation::current() const {
  const std::lock_guard guard(lock_);
  return record_;
}

}  // namespace norvale
