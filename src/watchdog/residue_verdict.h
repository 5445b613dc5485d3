#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "watchdog/clock.h"

namespace norvale {

/// The proxy is a leftover of the user's GUI: switch it off.
struct Clean {
  std::optional<std::int64_t> pid;
  std::string sid;
  Clock::Instant observed_at;
  friend bool operator==(const Clean&, const Clean&) = default;
};

/// Leave everything as it is, for the fixed reason given.
struct Bail {
  std::string_view reason;
  friend bool operator==(const Bail&, const Bail&) = default;
};

/// Residue suspected: ask again after the confirmation wait.
struct Pending {
  friend bool operator==(const Pending&, const Pending&) = default;
};

using ResidueVerdict = std::variant<Clean, Bail, Pending>;

}  // namespace norvale
