#pragma once

#include <mutex>
#include <optional>

#include "platform/core_process.h"

namespace norvale {

/// The one core process the helper knows, or none. The lock is held across a whole start or
/// stop, and briefly by the liveness check; it may be held while the output ring's is taken,
/// never the other way round.
struct CoreSlot {
  std::mutex mutex;
  std::optional<CoreProcess> process;
};

}  // namespace norvale
