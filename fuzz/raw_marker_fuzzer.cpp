// The marker reader against nlohmann's DOM reading of the same bytes: it never reads what is not
// JSON, reads every object whose keys are unique and whose known keys have their types, and
// takes exactly the DOM's values.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "json_reference.h"
#include "watchdog/raw_marker.h"

namespace {

using nlohmann::json;
using norvale::fuzz::expect;

bool holds_signed_64(const json& value) {
  if (value.is_number_unsigned()) {
    return value.get<std::uint64_t>() <=
           static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  }
  return value.is_number_integer();
}

/// The value the marker should hold for `key`: none when absent or null.
template <typename T>
std::optional<T> expected_member(const json& object, const char* key) {
  if (!object.contains(key) || object[key].is_null()) return std::nullopt;
  return object[key].get<T>();
}

bool known_keys_well_typed(const json& object) {
  for (const char* key : {"schema_version", "port", "pid"}) {
    if (object.contains(key) && !object[key].is_null() && !holds_signed_64(object[key])) {
      return false;
    }
  }
  for (const char* key : {"host", "proxy_server", "set_at"}) {
    if (object.contains(key) && !object[key].is_null() && !object[key].is_string()) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::optional<norvale::RawMarker> marker = norvale::parse_raw_marker(input);
  // nlohmann skips a byte-order mark; the marker format does not allow one.
  const bool valid_json = !input.starts_with("\xEF\xBB\xBF") && norvale::fuzz::is_json(input);

  if (!marker) {
    if (valid_json) {
      const auto reference = norvale::fuzz::read_reference(input);
      expect(!reference.value.is_object() || reference.repeats_any() ||
                 !known_keys_well_typed(reference.value),
             "a readable marker refused");
    }
    return 0;
  }

  expect(valid_json, "read what is not JSON");
  const auto reference = norvale::fuzz::read_reference(input);
  const json& object = reference.value;
  expect(object.is_object() && !reference.repeats_any() && known_keys_well_typed(object),
         "read what is not a marker");
  expect(marker->schema_version == expected_member<std::int64_t>(object, "schema_version"),
         "schema_version differs");
  expect(marker->host == expected_member<std::string>(object, "host"), "host differs");
  expect(marker->port == expected_member<std::int64_t>(object, "port"), "port differs");
  expect(marker->proxy_server == expected_member<std::string>(object, "proxy_server"),
         "proxy_server differs");
  expect(marker->set_at == expected_member<std::string>(object, "set_at"), "set_at differs");
  expect(marker->pid == expected_member<std::int64_t>(object, "pid"), "pid differs");
  return 0;
}
