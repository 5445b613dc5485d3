/*
 * Tests how a RegistryValue, made of bytes and a type code, converts to a number or to text, and
 * how a RegistryError renders. registry_value_as_number accepts only the two dword types with
 * exactly four bytes. It reads kRegDword little-endian and kRegDwordBigEndian big-endian. A wrong
 * size gives kErrorInvalidData and any other type gives kErrorBadFileType. registry_value_as_text
 * decodes the three string types from UTF-16LE and fails with kErrorBadFileType for every other
 * type. Each table case carries a name that SCOPED_TRACE attaches to any failure.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/utf16le.h"
#include "watchdog/registry_value.h"

namespace norvale {
namespace {

using test::utf16le;

struct NumberCase {
  const char* name;
  RegistryValue value;
  std::optional<std::uint32_t> number;
  // error is checked only when number is empty, so success cases leave it at 0.
  std::uint32_t error = 0;
};

// The size rule applies only to dword types; a qword fails on its type whatever its size.
TEST(RegistryValueAsNumber, FollowsTheTypeAndSizeTable) {
  const NumberCase cases[] = {
      {"dword", {{0x01, 0x02, 0x03, 0x04}, kRegDword}, 0x04030201},
      {"dword zero", {{0, 0, 0, 0}, kRegDword}, 0},
      {"dword all ones", {{0xFF, 0xFF, 0xFF, 0xFF}, kRegDword}, 0xFFFFFFFF},
      {"big endian one", {{0, 0, 0, 1}, kRegDwordBigEndian}, 1},
      {"big endian", {{0x01, 0x02, 0x03, 0x04}, kRegDwordBigEndian}, 0x01020304},
      {"dword of 8 bytes", {{1, 0, 0, 0, 0, 0, 0, 0}, kRegDword}, std::nullopt, kErrorInvalidData},
      {"dword of 3 bytes", {{1, 0, 0}, kRegDword}, std::nullopt, kErrorInvalidData},
      {"empty dword", {{}, kRegDword}, std::nullopt, kErrorInvalidData},
      {"big endian of 2 bytes", {{0, 1}, kRegDwordBigEndian}, std::nullopt, kErrorInvalidData},
      {"qword", {{1, 0, 0, 0, 0, 0, 0, 0}, kRegQword}, std::nullopt, kErrorBadFileType},
      {"qword of 4 bytes", {{1, 0, 0, 0}, kRegQword}, std::nullopt, kErrorBadFileType},
      {"text", {utf16le(u"1\0"), kRegSz}, std::nullopt, kErrorBadFileType},
      {"binary of 4 bytes", {{1, 0, 0, 0}, kRegBinary}, std::nullopt, kErrorBadFileType},
      {"none of 4 bytes", {{1, 0, 0, 0}, kRegNone}, std::nullopt, kErrorBadFileType},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.name);
    const RegistryResult<std::uint32_t> result = registry_value_as_number(c.value);
    if (c.number) {
      ASSERT_TRUE(result.ok()) << result.error().code;
      EXPECT_EQ(*result, *c.number);
    } else {
      ASSERT_FALSE(result.ok()) << *result;
      EXPECT_EQ(result.error().code, c.error);
    }
  }
}

struct TextCase {
  const char* name;
  RegistryValue value;
  std::optional<std::string> text;
};

// REG_SZ loses trailing NULs but keeps inner ones. A multi-string turns each separator into a
// newline and drops the final terminators, so "a\0\0b\0\0" gives "a\n\nb". An odd last byte is
// dropped, so a single byte gives empty text. Each unpaired surrogate becomes U+FFFD.
TEST(RegistryValueAsText, DecodesTrimsAndJoins) {
  using namespace std::string_literals;
  const TextCase cases[] = {
      {"plain, no NUL", {utf16le(u"127.0.0.1:7890"), kRegSz}, "127.0.0.1:7890"},
      {"one trailing NUL", {utf16le(u"host:1\0"s), kRegSz}, "host:1"},
      {"several trailing NULs", {utf16le(u"host:1\0\0\0"s), kRegSz}, "host:1"},
      {"only NULs", {utf16le(u"\0\0"s), kRegSz}, ""},
      {"empty", {{}, kRegSz}, ""},
      {"inner NUL of REG_SZ kept", {utf16le(u"a\0b\0"s), kRegSz}, "a\0b"s},
      {"multi: two strings", {utf16le(u"one\0two\0\0"s), kRegMultiSz}, "one\ntwo"},
      {"multi: empty list", {utf16le(u"\0"s), kRegMultiSz}, ""},
      {"multi: empty inner string", {utf16le(u"a\0\0b\0\0"s), kRegMultiSz}, "a\n\nb"},
      {"expand: not expanded", {utf16le(u"%TEMP%\\x\0"s), kRegExpandSz}, "%TEMP%\\x"},
      {"odd last byte dropped", {{'a', 0, 'b', 0, 'c'}, kRegSz}, "ab"},
      {"single byte", {{'a'}, kRegSz}, ""},
      {"non-ASCII", {utf16le(u"\u00e9\u4e2d\0"s), kRegSz}, "\u00e9\u4e2d"},
      {"surrogate pair", {utf16le(u"\U0001F600"), kRegSz}, "\U0001F600"},
      {"lone high surrogate", {utf16le(u"a\xD800z"), kRegSz}, "a\uFFFDz"},
      {"lone low surrogate", {utf16le(u"\xDC00"), kRegSz}, "\uFFFD"},
      {"high surrogate at the end", {utf16le(u"a\xD83D"), kRegSz}, "a\uFFFD"},
      {"reversed pair", {utf16le(u"\xDE00\xD83D"), kRegSz}, "\uFFFD\uFFFD"},
      {"dword", {{1, 0, 0, 0}, kRegDword}, std::nullopt},
      {"binary", {utf16le(u"abc"), kRegBinary}, std::nullopt},
      {"none", {utf16le(u"abc"), kRegNone}, std::nullopt},
      {"qword", {{0, 0, 0, 0, 0, 0, 0, 0}, kRegQword}, std::nullopt},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    const RegistryResult<std::string> result = registry_value_as_text(c.value);
    if (c.text) {
      ASSERT_TRUE(result.ok()) << result.error().code;
      EXPECT_EQ(*result, *c.text);
    } else {
      ASSERT_FALSE(result.ok()) << *result;
      // Every non-text type fails the same way, with kErrorBadFileType.
      EXPECT_EQ(result.error().code, kErrorBadFileType);
    }
  }
}

// The message text comes from the system, so only its shape is checked: something non-blank, then
// " (os error 5)" for kErrorAccessDenied.
TEST(RegistryError, RendersTheSystemMessageAndTheCode) {
  const std::string text = RegistryError{kErrorAccessDenied}.text();
  EXPECT_TRUE(text.ends_with(" (os error 5)")) << text;
  EXPECT_GT(text.size(), std::string(" (os error 5)").size());
  EXPECT_NE(text[0], ' ');
}

}  // namespace
}  // namespace norvale
