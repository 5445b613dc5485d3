#pragma once

#include <string_view>

namespace norvale {

/// Why a watchdog pass runs.
enum class TriggerKind { Startup, Periodic, Shutdown };

/// "Startup", "Periodic" or "Shutdown", as log lines show the kind.
constexpr std::string_view display_text(TriggerKind kind) {
  switch (kind) {
    case TriggerKind::Startup:
      return "Startup";
    case TriggerKind::Periodic:
      return "Periodic";
    case TriggerKind::Shutdown:
      return "Shutdown";
  }
  return "";
}

}  // namespace norvale
