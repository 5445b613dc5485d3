/*
 * Keeps each user's latest Observation in a map guarded by one mutex. The process-wide instance is
 * never destroyed.
 */
#include "watchdog/observation_table.h"

namespace norvale {

ObservationTable& ObservationTable::instance() {
  // Never destroyed, so a pass still running while the process exits finds it intact.
  static ObservationTable* const table = new ObservationTable();
  return *table;
}

void ObservationTable::record(std::string_view sid, Observation observation) {
  // The key string is built before the lock is taken, so its allocation does not add to the time
  // the lock is held.
  std::string key(sid);
  const std::lock_guard<std::mutex> guard(lock_);
  entries_.insert_or_assign(std::move(key), std::move(observation));
}

std::optional<Observation> ObservationTable::get(std::string_view sid) const {
  const std::string key(sid);
  const std::lock_guard<std::mutex> guard(lock_);
  const auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  // The copy is made under the lock, so it stays whole even if another thread replaces the entry
  // afterwards.
  return found->second;
}

void ObservationTable::remove(std::string_view sid) {
  const std::string key(sid);
  const std::lock_guard<std::mutex> guard(lock_);
  entries_.erase(key);
}

}  // namespace norvale
