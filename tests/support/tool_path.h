#pragma once

#include <string>

namespace norvale::test {

/// Path of a program built beside the running test executable (the demo core, test children),
/// with the platform's executable suffix added.
std::string tool_path(const std::string& name);

}  // namespace norvale::test
