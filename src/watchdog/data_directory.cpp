/*
 * Derives the data directory from the ProgramData environment variable alone, reading it again on
 * every call.
 */
#include "watchdog/data_directory.h"

#include "platform/environment.h"

namespace norvale {

std::optional<std::string> data_directory_path() {
  std::optional<std::string> program_data = environment_variable("ProgramData");
  if (!program_data || program_data->empty()) return std::nullopt;
  return join_path(*program_data, "Norvale");
}

}  // namespace norvale
