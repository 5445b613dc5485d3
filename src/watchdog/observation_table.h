#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "watchdog/observation.h"

namespace norvale {

/// Each user's latest Observation, keyed by the SID text compared byte for byte. Held in memory
/// only. Safe for concurrent use: every operation takes the one lock for just its own lookup,
/// insert or removal.
class ObservationTable {
 public:
  ObservationTable() = default;
  ObservationTable(const ObservationTable&) = delete;
  ObservationTable& operator=(const ObservationTable&) = delete;

  /// The process-wide table, created empty on first use and kept until the process ends.
  static ObservationTable& instance();

  /// Inserts the SID's Observation, replacing any earlier one.
  void record(std::string_view sid, Observation observation);
  /// A copy of the SID's Observation, if there is one.
  std::optional<Observation> get(std::string_view sid) const;
  /// Forgets the SID's Observation; nothing happens when there is none.
  void remove(std::string_view sid);

 private:
  mutable std::mutex lock_;
  std::unordered_map<std::string, Observation> entries_;
};

}  // namespace norvale
