// ProxyServer texts and host names from the registry or the marker: no crash, no undefined
// behaviour, every entry a host taken from the text with a usable port, and the loopback test
// blind to letter case.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "watchdog/proxy_text.h"

namespace {

using norvale::fuzz::expect;

void check_entry(const norvale::ProxyEntry& entry, std::string_view text) {
  expect(entry.port >= 1, "port 0", entry.host);
  expect(text.find(entry.host) != std::string_view::npos, "host not in the text", entry.host);
  (void)norvale::is_loopback_host(entry.host);
}

std::string with_ascii_case_flipped(std::string_view text) {
  std::string flipped(text);
  for (char& c : flipped) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return flipped;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const norvale::ProxyEntry& entry : norvale::parse_proxy_server(text)) {
    check_entry(entry, text);
  }
  if (const std::optional<norvale::ProxyEntry> entry = norvale::parse_proxy_entry(text)) {
    check_entry(*entry, text);
  }
  expect(
      norvale::is_loopback_host(text) == norvale::is_loopback_host(with_ascii_case_flipped(text)),
      "loopback test depends on letter case", text);
  return 0;
}
