/*
 * Tests capture_output_lines, which reads a byte stream through a read callback and stores each
 * finished line in an OutputRing, and it also tests decode_utf8_lossy. capture feeds a fixed
 * string in reads of a chosen size. Each stream case runs with reads of 1, 3 and 8192 bytes, so
 * lines and multi-byte sequences split across reads must come out the same. The lossy cases check
 * that each ill-formed piece becomes exactly one U+FFFD.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "service/core_output_capture.h"
#include "service/output_ring.h"
#include "service/utf8_lossy.h"

namespace norvale {
namespace {

// The UTF-8 encoding of U+FFFD, the replacement character.
const std::string kReplacement = "\xEF\xBF\xBD";

/// Captures `stream` as if a pipe delivered it in reads of at most `piece` bytes, optionally
/// failing instead of reporting its end.
std::vector<std::string> capture(const std::string& stream, std::size_t piece,
                                 bool fail_at_end = false) {
  OutputRing ring;
  std::size_t offset = 0;
  capture_output_lines(
      [&](char* buffer, std::size_t size) -> std::optional<std::size_t> {
        if (offset == stream.size()) {
          if (fail_at_end) return std::nullopt;
          return 0;
        }
        // A single read never exceeds the buffer size, the piece size or what is left of the
        // stream.
        const std::size_t count = std::min({size, piece, stream.size() - offset});
        std::memcpy(buffer, stream.data() + offset, count);
        offset += count;
        return count;
      },
      ring);
  return ring.entries();
}

struct StreamCase {
  const char* name;
  std::string stream;
  std::vector<std::string> entries;
};

std::vector<StreamCase> stream_cases() {
  std::vector<std::string> hundred_and_one;
  std::string numbered;
  for (int i = 0; i < 101; ++i) numbered += std::to_string(i) + "\n";
  for (int i = 1; i < 101; ++i) hundred_and_one.push_back(std::to_string(i) + "\n");
  const std::string long_line(100000, 'L');
  // Only one CR directly before LF is removed; a CR anywhere else stays, even at the end of the
  // stream. A final line without LF gets one added. Invalid bytes such as C3 before 28 or a lone
  // FF become one replacement each, and the lines around them are untouched.
  return {
      {"empty stream", "", {}},
      {"CR LF ends a line", "a\r\nb\n", {"a\n", "b\n"}},
      {"only one CR is removed", "a\r\r\n", {"a\r\n"}},
      {"CR elsewhere stays", "a\rb\n\rc\n", {"a\rb\n", "\rc\n"}},
      {"empty lines", "\n\nx\n\n", {"\n", "\n", "x\n", "\n"}},
      {"no final LF", "a\nlast", {"a\n", "last\n"}},
      {"CR before the end of the stream stays", "a\r", {"a\r\n"}},
      {"100,000-character line", long_line + "\nafter\n", {long_line + "\n", "after\n"}},
      {"invalid UTF-8 in the middle, valid lines after",
       "before\nbad \xC3\x28 here\n\xFF\nafter \xE2\x82\xAC\n",
       {"before\n", "bad " + kReplacement + "( here\n", kReplacement + "\n",
        "after \xE2\x82\xAC\n"}},
      {"101 lines keep the last 100", numbered, hundred_and_one},
  };
}

TEST(CoreOutputCapture, SplitsStreamsIntoRingEntriesWhateverTheReadSizes) {
  for (const StreamCase& c : stream_cases()) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{8192}}) {
      EXPECT_EQ(capture(c.stream, piece), c.entries) << c.name << ", reads of " << piece;
    }
  }
}

TEST(CoreOutputCapture, ReadFailureEndsSilentlyKeepingFinishedLines) {
  // When the read fails instead of ending, the unfinished tail is dropped rather than kept as a
  // line, unlike the no final LF case.
  EXPECT_EQ(capture("done\nunfinished", 8192, true), std::vector<std::string>{"done\n"});
}

TEST(Utf8Lossy, ReplacesEachMaximalSubpartOnce) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const std::string r = kReplacement;
  // A truncated but so far valid prefix such as E2 82 becomes one replacement. A byte that cannot
  // continue its sequence, as the A0 after ED or the 90 after F4 cannot, ends the piece there, and
  // each byte after it is judged anew.
  const Case cases[] = {
      {"plain ascii", "plain ascii"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      // The Unicode Standard's own example of the practice.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + r + r + r + "b" + r + "c" + r + r + "d"},
      {"\xC0\xAF", r + r},                  // overlong: C0 never starts a sequence
      {"\xE0\x80\x80", r + r + r},          // overlong three-byte form
      {"\xED\xA0\x80", r + r + r},          // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xF5", r},
      {"\xE2\x82", r},      // truncated at the end
      {"\xF0\x9F\x98", r},  // truncated four-byte form
      {"\xE2\x82x", r + "x"},
      // Long ASCII runs, looked at a block at a time, with the odd byte anywhere in a block.
      {"abcdefg\xE2\x82\xAChijklmnopq", "abcdefg\xE2\x82\xAChijklmnopq"},
      {std::string(16, 'a') + "\xC3\xA9" + std::string(9, 'b') + "\xFF",
       std::string(16, 'a') + "\xC3\xA9" + std::string(9, 'b') + r},
      {std::string(8, 'a') + "\x80" + std::string(8, 'b'),
       std::string(8, 'a') + r + std::string(8, 'b')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_utf8_lossy(c.bytes), c.text);
  }
}

}  // namespace
}  // namespace norvale
