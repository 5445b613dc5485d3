// The start body decoder against nlohmann's DOM reading of the same bytes: it never accepts what
// is not JSON, accepts every record the DOM shows (unless `path` or `arg` repeats), hands over
// exactly the DOM's strings, and words every refusal as "{fault} at line {} column {}".

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "error_text_form.h"
#include "fuzz_check.h"
#include "json_reference.h"
#include "service/start_params.h"

namespace {

using nlohmann::json;
using norvale::fuzz::expect;

/// The record as the DOM sees it: an object whose `path` and `arg` are strings, or an array of
/// exactly two strings.
bool is_record(const json& value) {
  if (value.is_object()) {
    return value.contains("path") && value["path"].is_string() && value.contains("arg") &&
           value["arg"].is_string();
  }
  return value.is_array() && value.size() == 2 && value[0].is_string() && value[1].is_string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto decoded = norvale::decode_start_params(input);
  const bool valid_json = norvale::fuzz::is_json(input);

  if (const auto* error = std::get_if<norvale::StartParamsError>(&decoded)) {
    expect(norvale::fuzz::has_error_text_form(error->message), "message form", error->message);
    if (valid_json) {
      const auto reference = norvale::fuzz::read_reference(input);
      if (is_record(reference.value)) {
        expect(
            reference.value.is_object() && (reference.repeats("path") || reference.repeats("arg")),
            "a record refused", error->message);
      }
    }
    return 0;
  }

  expect(valid_json, "accepted what is not JSON");
  const auto& params = std::get<norvale::StartParams>(decoded);
  const auto reference = norvale::fuzz::read_reference(input);
  expect(is_record(reference.value), "accepted what is not a record");
  const json& value = reference.value;
  const bool is_object = value.is_object();
  expect(params.path == (is_object ? value["path"] : value[0]).get<std::string>(), "path differs");
  expect(params.arg == (is_object ? value["arg"] : value[1]).get<std::string>(), "arg differs");
  expect(!is_object || (!reference.repeats("path") && !reference.repeats("arg")),
         "accepted a repeated member");
  return 0;
}
