// The Internet Settings operations against the in-memory registry of the native build.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console_user.h"
#include "platform/posix/registry_store.h"
#include "support/utf16le.h"
#include "watchdog/internet_settings.h"

namespace norvale {
namespace {

using test::utf16le;

using namespace std::string_literals;

// Every test uses this SID, so the fixture's clearing is what keeps the tests apart.
constexpr const char* kSid = "S-1-5-21-1-2-3-1001";

class InternetSettingsStore : public testing::Test {
 protected:
  // The in-memory registry is shared by the whole process. Clearing it here and in the destructor
  // gives each test an empty store and leaves nothing behind for later tests.
  InternetSettingsStore() { registry_store::clear(); }
  ~InternetSettingsStore() override { registry_store::clear(); }

  // Stores the value under this SID's Internet Settings subkey in the in-memory registry.
  static void set(const std::string& name, RegistryValue value) {
    registry_store::set_value(internet_settings_subkey(kSid), name, std::move(value));
  }
};

// On the native build no console user exists, so the SID lookup yields nothing.
TEST(ConsoleUser, NoneOnThisPlatform) {
  EXPECT_EQ(console_user_sid(), std::nullopt);
}

TEST_F(InternetSettingsStore, SubkeyIsTheSidThenTheFixedPath) {
  EXPECT_EQ(internet_settings_subkey("S-1-5-21-0-0-0-1000"),
            "S-1-5-21-0-0-0-1000\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet "
            "Settings");
}

TEST_F(InternetSettingsStore, MissingKeyIsTheOnlyReadError) {
  const auto missing = read_internet_settings(kSid);
  ASSERT_FALSE(missing.ok());
  // A missing key is reported as kErrorFileNotFound. Once the key exists with no values, the read
  // succeeds with a default snapshot, so absent values are not errors.
  EXPECT_EQ(missing.error().code, kErrorFileNotFound);

  registry_store::create_key(internet_settings_subkey(kSid));
  const auto empty = read_internet_settings(kSid);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, InternetSettingsSnapshot{});
}

TEST_F(InternetSettingsStore, SnapshotFollowsTheValueRules) {
  struct Case {
    const char* name;
    RegistryValue enable;
    RegistryValue server;
    RegistryValue auto_config;
    InternetSettingsSnapshot expected;
  };
  // As these cases show, enable is true only for a four-byte dword of either byte order, here
  // equal to one. An eight-byte dword, a qword or text gives false, not an error. For server and
  // URL, empty or NUL-only text and non-text types give nullopt. Multi-strings are joined with
  // newlines, and expand strings stay unexpanded.
  const Case cases[] = {
      {"all set",
       {{1, 0, 0, 0}, kRegDword},
       {utf16le(u"127.0.0.1:7890\0"s), kRegSz},
       {utf16le(u"http://pac/\0"s), kRegSz},
       {true, "127.0.0.1:7890", "http://pac/"}},
      {"big-endian one, multi-string server",
       {{0, 0, 0, 1}, kRegDwordBigEndian},
       {utf16le(u"a:1\0b:2\0\0"s), kRegMultiSz},
       {{}, kRegSz},
       {true, "a:1\nb:2", std::nullopt}},
      {"eight-byte dword, NUL-only server",
       {{1, 0, 0, 0, 0, 0, 0, 0}, kRegDword},
       {utf16le(u"\0\0"s), kRegSz},
       {utf16le(u"\0"s), kRegExpandSz},
       {false, std::nullopt, std::nullopt}},
      {"qword enable, server as dword",
       {{1, 0, 0, 0, 0, 0, 0, 0}, kRegQword},
       {{1, 0, 0, 0}, kRegDword},
       {utf16le(u"x"), kRegBinary},
       {false, std::nullopt, std::nullopt}},
      {"text enable, type above 11",
       {utf16le(u"1\0"s), kRegSz},
       {utf16le(u"h:1"), 12},
       {utf16le(u"%X%"), kRegExpandSz},
       {false, std::nullopt, "%X%"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture clears only once per test, so each case clears again to drop the previous case's
    // values.
    registry_store::clear();
    set("ProxyEnable", c.enable);
    set("ProxyServer", c.server);
    set("AutoConfigURL", c.auto_config);
    const auto snapshot = read_internet_settings(kSid);
    ASSERT_TRUE(snapshot.ok());
    EXPECT_EQ(*snapshot, c.expected);
  }
}

TEST_F(InternetSettingsStore, DisableProxyWritesOnlyProxyEnableThenNotifies) {
  const RegistryValue server{utf16le(u"127.0.0.1:7890\0"s), kRegSz};
  const RegistryValue auto_config{utf16le(u"http://pac/\0"s), kRegSz};
  set("ProxyEnable", {{0, 0, 0, 1}, kRegDwordBigEndian});
  set("ProxyServer", server);
  set("AutoConfigURL", auto_config);

  ASSERT_TRUE(disable_proxy(kSid).ok());

  const std::string subkey = internet_settings_subkey(kSid);
  // ProxyEnable was stored big-endian but is rewritten as a little-endian four-byte zero dword.
  // Server and URL keep their bytes exactly.
  EXPECT_EQ(registry_store::value(subkey, "ProxyEnable"), (RegistryValue{{0, 0, 0, 0}, kRegDword}));
  EXPECT_EQ(registry_store::value(subkey, "ProxyServer"), server);
  EXPECT_EQ(registry_store::value(subkey, "AutoConfigURL"), auto_config);
  // Exactly two notifications are recorded, in this order.
  EXPECT_EQ(registry_store::notified_options(), (std::vector<std::uint32_t>{39, 37}));
  EXPECT_FALSE(read_internet_settings(kSid)->proxy_enabled);
}

TEST_F(InternetSettingsStore, DisableProxyFailsWithoutTouchingAnything) {
  const auto missing = disable_proxy(kSid);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, kErrorFileNotFound);

  set("ProxyEnable", {{1, 0, 0, 0}, kRegDword});
  // Writes to the subkey are refused from here on. The checks below show that a refused write
  // leaves ProxyEnable set and records no notification.
  registry_store::deny_writes(internet_settings_subkey(kSid));
  const auto denied = disable_proxy(kSid);
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error().code, kErrorAccessDenied);
  EXPECT_TRUE(read_internet_settings(kSid)->proxy_enabled);
  EXPECT_TRUE(registry_store::notified_options().empty());
}

}  // namespace
}  // namespace norvale
