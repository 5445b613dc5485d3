#pragma once

#include <string>
#include <string_view>

namespace norvale {

/// `arg` written as exactly one argument of a Windows command line: in double quotes when it is
/// empty or holds a blank or a tab; a double quote inside gets a backslash before it, and the
/// backslashes directly before a double quote or before the added closing quote are doubled.
std::string quote_command_line_argument(std::string_view arg);

/// The command line a core is started with: `path` in double quotes, one blank, then `arg`
/// quoted as one argument.
std::string core_command_line(std::string_view path, std::string_view arg);

}  // namespace norvale
