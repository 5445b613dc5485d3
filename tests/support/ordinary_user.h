#pragma once

#include <functional>

namespace norvale::test {

/// Runs the work in a child process that has dropped root's rights (to the `nobody` user) when
/// the tests run as root, and returns the child's exit code: what the work returned, or -1 when
/// the child could not drop its rights or did not exit normally. POSIX only.
int exit_code_as_ordinary_user(const std::function<int()>& work);

}  // namespace norvale::test
