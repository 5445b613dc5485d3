#pragma once

#include <cstdint>
#include <vector>

namespace norvale::test {

/// Ids of the child processes of the running test: on Windows those still alive; elsewhere also
/// those that ended and have not been waited for, so a child that is gone was also reaped.
std::vector<std::uint32_t> child_process_ids();

/// Whether the child process has ended, found without waiting for it (so without reaping it):
/// its exit status is then ready for its parent.
bool child_has_ended(std::uint32_t id);

}  // namespace norvale::test
