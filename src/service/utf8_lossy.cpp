#include "service/utf8_lossy.h"

#include <cstdint>
#include <cstring>
#include <string_view>

namespace norvale {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct SequenceShape {
  std::size_t length;       // total bytes of a well-formed sequence with this lead byte; 0: none
  std::uint8_t second_low;  // the range allowed for the second byte
  std::uint8_t second_high;
};

SequenceShape shape_of(std::uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};  // excludes the surrogates
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};  // nothing above U+10FFFF
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  return {0, 0, 0};
}

/// Length of the well-formed sequence at the start of `bytes`, or, when there is none, the
/// negated length of the maximal subpart to replace (at least one byte).
std::ptrdiff_t measure(std::string_view bytes) {
  const auto lead = static_cast<std::uint8_t>(bytes[0]);
  if (lead < 0x80) return 1;
  const SequenceShape shape = shape_of(lead);
  if (shape.length == 0) return -1;
  std::size_t taken = 1;
  while (taken < shape.length && taken < bytes.size()) {
    const auto next = static_cast<std::uint8_t>(bytes[taken]);
    const std::uint8_t low = taken == 1 ? shape.second_low : 0x80;
    const std::uint8_t high = taken == 1 ? shape.second_high : 0xBF;
    if (next < low || next > high) break;
    ++taken;
  }
  if (taken == shape.length) return static_cast<std::ptrdiff_t>(taken);
  return -static_cast<std::ptrdiff_t>(taken);
}

/// Length of the run of ASCII bytes at the start of `bytes`, looked at eight at a time: a core's
/// output is nearly all ASCII, and this is most of what the check costs per line.
std::size_t ascii_prefix_length(std::string_view bytes) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  std::size_t length = 0;
  for (std::uint64_t block; length + sizeof block <= bytes.size(); length += sizeof block) {
    std::memcpy(&block, bytes.data() + length, sizeof block);
    if ((block & kHighBits) != 0) break;
  }
  while (length < bytes.size() && static_cast<std::uint8_t>(bytes[length]) < 0x80) ++length;
  return length;
}

}  // namespace

std::string decode_utf8_lossy(std::string bytes) {
  std::string_view rest = bytes;
  while (!rest.empty()) {
    rest.remove_prefix(ascii_prefix_length(rest));
    if (rest.empty()) break;
    const std::ptrdiff_t measured = measure(rest);
    if (measured < 0) break;
    rest.remove_prefix(static_cast<std::size_t>(measured));
  }
  if (rest.empty()) return bytes;

  std::string text(std::string_view(bytes).substr(0, bytes.size() - rest.size()));
  text.reserve(bytes.size() + kReplacement.size());
  while (!rest.empty()) {
    const std::ptrdiff_t measured = measure(rest);
    if (measured > 0) {
      text.append(rest.substr(0, static_cast<std::size_t>(measured)));
      rest.remove_prefix(static_cast<std::size_t>(measured));
    } else {
      text.append(kReplacement);
      rest.remove_prefix(static_cast<std::size_t>(-measured));
    }
  }
  return text;
}

}  // namespace norvale
