/*
 * Reports no console user on this platform, for every call.
 */
#include "platform/console_user.h"

namespace norvale {

std::optional<std::string> console_user_sid() {
  return std::nullopt;
}

}  // namespace norvale
