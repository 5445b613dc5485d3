#pragma once

#include <optional>
#include <string>

namespace norvale {

/// The SID text of the user logged on at the active console session; none when no session is
/// attached, nobody is logged on, or any step on the way fails. On Windows this needs the
/// privilege to act as part of the operating system; elsewhere there is never a console user.
/// Keeps no state; safe to call from any thread.
std::optional<std::string> console_user_sid();

}  // namespace norvale
