#pragma once

#include <cstdint>
#include <string_view>

#include "watchdog/clock.h"
#include "watchdog/log_sink.h"
#include "watchdog/observation_table.h"

namespace norvale {

/// How long after the GUI set the proxy its marker still counts: seven days, in milliseconds.
inline constexpr std::int64_t kMarkerFreshnessMs = 604800000;

/// Reads the GUI's ownership marker and, when it is a fresh version 2 marker naming a loopback
/// listener, records an Observation of the user's GUI alive under `sid`. A legacy version 1
/// marker is only logged. Every other problem ends the call silently, leaving the table as it
/// was. To be called only while the GUI is known to hold its liveness lock.
void observe(std::string_view sid, const Clock& clock, LogSink& log, ObservationTable& table);

/// The same with the system clock and the process-wide table.
void observe(std::string_view sid, LogSink& log);

/// Whether a marker set at `set_at_ms` still counts at wall-clock `now_ms`; a time in the
/// future counts.
bool is_marker_fresh(std::int64_t set_at_ms, std::int64_t now_ms);

}  // namespace norvale
