// The registry operations against the prefix user's real Internet Settings key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console_user.h"
#include "support/scoped_registry_values.h"
#include "support/utf16le.h"
#include "watchdog/internet_settings.h"
#include "watchdog/registry_value.h"

namespace norvale {
namespace {

using namespace std::string_literals;
using test::utf16le;

// The user a fresh prefix logs on at the console.
constexpr const char* kPrefixUserSid = "S-1-5-21-0-0-0-1000";

// The other tests open the Internet Settings key under kPrefixUserSid, so they rely on this
// holding.
TEST(ConsoleUserWindows, IsThePrefixUser) {
  EXPECT_EQ(console_user_sid(), kPrefixUserSid);
}

TEST(RegistryWindows, ReadsRawValuesOfEveryShapeInFull) {
  // The test writes through ScopedRegistryValues on the same subkey it later reads through
  // open_user_key, so each real.set is what read_raw_value sees.
  test::ScopedRegistryValues real(internet_settings_subkey(kPrefixUserSid));
  ASSERT_TRUE(real.opened());
  std::vector<std::uint8_t> large(5000);
  // 5000 bytes of a varying pattern that wraps at 256 (byte 37 is 259 mod 256 = 3), large enough
  // that the read has to return more than a small first buffer holds.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 7);
  // Each entry pairs raw bytes with a type number, and the sizes need not fit the types (an
  // eight-byte dword, a zero-length string): the read must return bytes and type untouched.
  const RegistryValue values[] = {
      {{0, 0, 0, 1}, kRegDwordBigEndian},
      {{1, 0, 0, 0, 0, 0, 0, 0}, kRegDword},
      {{1, 2, 3, 4, 5, 6, 7, 8}, kRegQword},
      {utf16le(u"a\0b\0\0"s), kRegMultiSz},
      {large, kRegBinary},
      {{}, kRegSz},
  };
  auto key = open_user_key(internet_settings_subkey(kPrefixUserSid), kKeyQueryValue);
  ASSERT_TRUE(key.ok()) << key.error().text();
  for (const RegistryValue& value : values) {
    // Labels any failure with the type number being checked.
    SCOPED_TRACE(value.type);
    ASSERT_TRUE(real.set("NorvaleTestValue", value));
    const auto read = read_raw_value(*key, "NorvaleTestValue");
    ASSERT_TRUE(read.ok()) << read.error().text();
    EXPECT_EQ(*read, value);
  }
  real.remove("NorvaleTestValue");
  // Once the value is removed, the read fails with the file-not-found status, and the error text
  // ends with the OS code in the form " (os error 2)".
  const auto missing = read_raw_value(*key, "NorvaleTestValue");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, kErrorFileNotFound);
  EXPECT_TRUE(missing.error().text().ends_with(" (os error 2)")) << missing.error().text();
}

TEST(RegistryWindows, RefusesTypeNumbersAboveEleven) {
  test::ScopedRegistryValues real(internet_settings_subkey(kPrefixUserSid));
  ASSERT_TRUE(real.opened());
  // Type 12 is one past the highest accepted number, eleven; the read refuses it with
  // kErrorBadFileType instead of returning the bytes.
  ASSERT_TRUE(real.set("NorvaleTestValue", {{1, 0, 0, 0}, 12}));
  auto key = open_user_key(internet_settings_subkey(kPrefixUserSid), kKeyQueryValue);
  ASSERT_TRUE(key.ok());
  const auto read = read_raw_value(*key, "NorvaleTestValue");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().code, kErrorBadFileType);
}

TEST(RegistryWindows, OpenFailureCarriesTheSystemStatus) {
  // An SID whose key the tests never create: opening the subkey and reading the whole snapshot
  // both fail, passing the open's file-not-found status through unchanged.
  const auto key = open_user_key(internet_settings_subkey("S-1-5-21-9-9-9-9999"), kKeyQueryValue);
  ASSERT_FALSE(key.ok());
  EXPECT_EQ(key.error().code, kErrorFileNotFound);
  const auto settings = read_internet_settings("S-1-5-21-9-9-9-9999");
  ASSERT_FALSE(settings.ok());
  EXPECT_EQ(settings.error().code, kErrorFileNotFound);
}

TEST(RegistryWindows, SnapshotOfTheRealKey) {
  test::ScopedRegistryValues real(internet_settings_subkey(kPrefixUserSid));
  ASSERT_TRUE(real.opened());
  std::u16string long_server(1500, u'x');  // 3000 bytes: more than the first buffer holds
  long_server += u":7890";
  const std::string long_server_utf8 = std::string(1500, 'x') + ":7890";
  struct Case {
    const char* name;
    RegistryValue enable;
    std::optional<RegistryValue> server;
    std::optional<RegistryValue> auto_config;
    InternetSettingsSnapshot expected;
  };
  // The cases show how read_internet_settings reads values. Only a four-byte dword one or a
  // big-endian one counts as enabled, while an eight-byte dword, a qword one and a text "1" all
  // read as disabled. Trailing NULs are trimmed, multi-strings join with "\n", empty or all-NUL
  // text becomes nullopt, and expandable text is kept unexpanded.
  const std::vector<Case> cases = {
      {"big-endian one, NUL-terminated text",
       {{0, 0, 0, 1}, kRegDwordBigEndian},
       RegistryValue{utf16le(u"127.0.0.1:7890\0"s), kRegSz},
       RegistryValue{utf16le(u"http://127.0.0.1/pac\0"s), kRegSz},
       {true, "127.0.0.1:7890", "http://127.0.0.1/pac"}},
      {"eight-byte dword, multi-string, empty URL",
       {{1, 0, 0, 0, 0, 0, 0, 0}, kRegDword},
       RegistryValue{utf16le(u"http=a:1\0https=b:2\0\0"s), kRegMultiSz},
       RegistryValue{{}, kRegSz},
       {false, "http=a:1\nhttps=b:2", std::nullopt}},
      {"qword, several NULs, URL missing",
       {{1, 0, 0, 0, 0, 0, 0, 0}, kRegQword},
       RegistryValue{utf16le(u"h:1\0\0\0"s), kRegSz},
       std::nullopt,
       {false, "h:1", std::nullopt}},
      {"text enable, only NULs, expandable URL",
       {utf16le(u"1\0"s), kRegSz},
       RegistryValue{utf16le(u"\0\0"s), kRegSz},
       RegistryValue{utf16le(u"%SystemRoot%\\pac\0"s), kRegExpandSz},
       {false, std::nullopt, "%SystemRoot%\\pac"}},
      {"dword one, server larger than the first buffer",
       {{1, 0, 0, 0}, kRegDword},
       RegistryValue{utf16le(long_server + u'\0'), kRegSz},
       std::nullopt,
       {true, long_server_utf8, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(real.set("ProxyEnable", c.enable));
    // Cases share the real key, so a value a case leaves out is removed rather than left over from
    // the previous case.
    if (c.server) {
      ASSERT_TRUE(real.set("ProxyServer", *c.server));
    } else {
      real.remove("ProxyServer");
    }
    if (c.auto_config) {
      ASSERT_TRUE(real.set("AutoConfigURL", *c.auto_config));
    } else {
      real.remove("AutoConfigURL");
    }
    const auto snapshot = read_internet_settings(kPrefixUserSid);
    ASSERT_TRUE(snapshot.ok()) << snapshot.error().text();
    EXPECT_EQ(*snapshot, c.expected);
  }
}

TEST(RegistryWindows, DisableProxyWritesOnlyProxyEnable) {
  test::ScopedRegistryValues real(internet_settings_subkey(kPrefixUserSid));
  ASSERT_TRUE(real.opened());
  const RegistryValue server{utf16le(u"127.0.0.1:7890\0"s), kRegSz};
  const RegistryValue auto_config{utf16le(u"http://127.0.0.1/pac\0"s), kRegSz};
  // ProxyEnable starts as a big-endian one, so the test can see that disable_proxy replaces the
  // type as well as the bytes.
  ASSERT_TRUE(real.set("ProxyEnable", {{0, 0, 0, 1}, kRegDwordBigEndian}));
  ASSERT_TRUE(real.set("ProxyServer", server));
  ASSERT_TRUE(real.set("AutoConfigURL", auto_config));

  const auto disabled = disable_proxy(kPrefixUserSid);
  ASSERT_TRUE(disabled.ok()) << disabled.error().text();

  // The result is a plain four-byte little-endian zero dword, while the server and auto-config
  // values stay byte for byte the same.
  EXPECT_EQ(real.get("ProxyEnable"), (RegistryValue{{0, 0, 0, 0}, kRegDword}));
  EXPECT_EQ(real.get("ProxyServer"), server);
  EXPECT_EQ(real.get("AutoConfigURL"), auto_config);
  // The snapshot then reads as disabled but still reports the unchanged server and URL.
  const auto snapshot = read_internet_settings(kPrefixUserSid);
  ASSERT_TRUE(snapshot.ok());
  EXPECT_EQ(*snapshot, (InternetSettingsSnapshot{false, "127.0.0.1:7890", "http://127.0.0.1/pac"}));
}

TEST(RegistryWindows, DisableProxyFailsWhenTheKeyCannotBeOpened) {
  // With the key unopenable, disable_proxy reports the open's file-not-found status.
  const auto disabled = disable_proxy("S-1-5-21-9-9-9-9999");
  ASSERT_FALSE(disabled.ok());
  EXPECT_EQ(disabled.error().code, kErrorFileNotFound);
}

}  // namespace
}  // namespace norvale
