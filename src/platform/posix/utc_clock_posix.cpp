#include <time.h>

#include "platform/utc_clock.h"

namespace norvale {

UtcTime utc_now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // tv_nsec is always within [0, 1e9), also for instants before 1970.
  return UtcTime(std::chrono::duration_cast<UtcTicks>(std::chrono::seconds(now.tv_sec)) +
                 UtcTicks(now.tv_nsec / 100));
}

}  // namespace norvale
