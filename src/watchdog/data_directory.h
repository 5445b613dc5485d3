#pragma once

#include <optional>
#include <string>

namespace norvale {

/// The helper's data directory: `Norvale` inside the value of ProgramData, read afresh on every
/// call; none when ProgramData is unset or empty. Creates nothing.
std::optional<std::string> data_directory_path();

}  // namespace norvale
