#pragma once

#include <optional>
#include <string>

#include "platform/utc_clock.h"

namespace norvale {

/// The helper log's timestamp of `time`, such as "2024-02-29T23:59:59.999Z": proleptic Gregorian
/// UTC with the sub-second part truncated to milliseconds. None before 1970-01-01T00:00:00Z.
std::optional<std::string> format_log_timestamp(UtcTime time);

}  // namespace norvale
