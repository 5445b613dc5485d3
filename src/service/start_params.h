#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace norvale {

/// The start route's body: the core executable's path and its one argument.
struct StartParams {
  std::string path;
  std::string arg;
};

/// Why a start body was refused, already in the form "{fault} at line {} column {}".
struct StartParamsError {
  std::string message;
};

/// Decodes a start body: a JSON object with the string members `path` and `arg` (other members
/// skipped, order free), or an array of exactly those two strings. Nothing but white space may
/// follow the value.
std::variant<StartParams, StartParamsError> decode_start_params(std::string_view body);

}  // namespace norvale
