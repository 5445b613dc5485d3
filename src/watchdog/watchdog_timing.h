#pragma once

#include <chrono>

namespace norvale {

/// The watchdog's schedule and limits, fixed when the helper is built.
inline constexpr std::chrono::seconds kFirstPassDelay{60};
inline constexpr std::chrono::seconds kPassInterval{30};
inline constexpr std::chrono::seconds kConfirmationWait{30};
/// A suspicion confirms once its record is at least this old.
inline constexpr std::chrono::seconds kConfirmationAge{30};
/// An Observation older than this no longer vouches for the proxy setting.
inline constexpr std::chrono::seconds kObservationLifetime{300};
inline constexpr std::chrono::seconds kPreshutdownLimit{5};

}  // namespace norvale
