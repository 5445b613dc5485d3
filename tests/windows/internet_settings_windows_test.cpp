// The registry operations against the prefix user's real Internet Settings key.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console_user.h"
#include "platform/windows/wide_text.h"
#include "watchdog/internet_settings.h"
#include "watchdog/registry_value.h"

namespace norvale {
namespace {

using namespace std::string_literals;

// The user a fresh prefix logs on at the console.
constexpr const char* kPrefixUserSid = "S-1-5-21-0-0-0-1000";

std::vector<std::uint8_t> utf16le(std::u16string_view text) {
  std::vector<std::uint8_t> bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

/// The key opened with full access through the plain Win32 calls, to arrange and inspect values
/// independently of the code under test. Restores every value it touched when it goes away.
class RealKey {
 public:
  explicit RealKey(const std::string& sid) {
    const std::wstring path = to_wide(internet_settings_subkey(sid));
    EXPECT_EQ(RegCreateKeyExW(HKEY_USERS, path.c_str(), 0, nullptr, 0,
                              KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key_, nullptr),
              ERROR_SUCCESS);
  }
  ~RealKey() {
    for (const auto& [name, saved] : saved_) {
      if (saved) {
        put(name, *saved);
      } else {
        RegDeleteValueW(key_, to_wide(name).c_str());
      }
    }
    RegCloseKey(key_);
  }
  RealKey(const RealKey&) = delete;
  RealKey& operator=(const RealKey&) = delete;

  void set(const std::string& name, const RegistryValue& value) {
    remember(name);
    ASSERT_EQ(put(name, value), ERROR_SUCCESS);
  }

  void remove(const std::string& name) {
    remember(name);
    RegDeleteValueW(key_, to_wide(name).c_str());
  }

  std::optional<RegistryValue> get(const std::string& name) const {
    DWORD type = 0;
    DWORD size = 0;
    const std::wstring wide = to_wide(name);
    if (RegQueryValueExW(key_, wide.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    RegistryValue value{std::vector<std::uint8_t>(size), type};
    if (RegQueryValueExW(key_, wide.c_str(), nullptr, &type, value.bytes.data(), &size) !=
        ERROR_SUCCESS) {
      return std::nullopt;
    }
    value.bytes.resize(size);
    return value;
  }

 private:
  void remember(const std::string& name) {
    for (const auto& entry : saved_) {
      if (entry.first == name) return;
    }
    saved_.emplace_back(name, get(name));
  }

  LSTATUS put(const std::string& name, const RegistryValue& value) const {
    return RegSetValueExW(key_, to_wide(name).c_str(), 0, value.type, value.bytes.data(),
                          static_cast<DWORD>(value.bytes.size()));
  }

  HKEY key_ = nullptr;
  std::vector<std::pair<std::string, std::optional<RegistryValue>>> saved_;
};

TEST(ConsoleUserWindows, IsThePrefixUser) {
  EXPECT_EQ(console_user_sid(), kPrefixUserSid);
}

TEST(RegistryWindows, ReadsRawValuesOfEveryShapeInFull) {
  RealKey real(kPrefixUserSid);
  std::vector<std::uint8_t> large(5000);
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 7);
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
    SCOPED_TRACE(value.type);
    real.set("NorvaleTestValue", value);
    const auto read = read_raw_value(*key, "NorvaleTestValue");
    ASSERT_TRUE(read.ok()) << read.error().text();
    EXPECT_EQ(*read, value);
  }
  real.remove("NorvaleTestValue");
  const auto missing = read_raw_value(*key, "NorvaleTestValue");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(missing.error().text().ends_with(" (os error 2)")) << missing.error().text();
}

TEST(RegistryWindows, RefusesTypeNumbersAboveEleven) {
  RealKey real(kPrefixUserSid);
  real.set("NorvaleTestValue", {{1, 0, 0, 0}, 12});
  auto key = open_user_key(internet_settings_subkey(kPrefixUserSid), kKeyQueryValue);
  ASSERT_TRUE(key.ok());
  const auto read = read_raw_value(*key, "NorvaleTestValue");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().code, kErrorBadFileType);
  real.remove("NorvaleTestValue");
}

TEST(RegistryWindows, OpenFailureCarriesTheSystemStatus) {
  const auto key = open_user_key(internet_settings_subkey("S-1-5-21-9-9-9-9999"), kKeyQueryValue);
  ASSERT_FALSE(key.ok());
  EXPECT_EQ(key.error().code, static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
  const auto settings = read_internet_settings("S-1-5-21-9-9-9-9999");
  ASSERT_FALSE(settings.ok());
  EXPECT_EQ(settings.error().code, static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
}

TEST(RegistryWindows, SnapshotOfTheRealKey) {
  RealKey real(kPrefixUserSid);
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
    real.set("ProxyEnable", c.enable);
    if (c.server) {
      real.set("ProxyServer", *c.server);
    } else {
      real.remove("ProxyServer");
    }
    if (c.auto_config) {
      real.set("AutoConfigURL", *c.auto_config);
    } else {
      real.remove("AutoConfigURL");
    }
    const auto snapshot = read_internet_settings(kPrefixUserSid);
    ASSERT_TRUE(snapshot.ok()) << snapshot.error().text();
    EXPECT_EQ(*snapshot, c.expected);
  }
}

TEST(RegistryWindows, DisableProxyWritesOnlyProxyEnable) {
  RealKey real(kPrefixUserSid);
  const RegistryValue server{utf16le(u"127.0.0.1:7890\0"s), kRegSz};
  const RegistryValue auto_config{utf16le(u"http://127.0.0.1/pac\0"s), kRegSz};
  real.set("ProxyEnable", {{0, 0, 0, 1}, kRegDwordBigEndian});
  real.set("ProxyServer", server);
  real.set("AutoConfigURL", auto_config);

  const auto disabled = disable_proxy(kPrefixUserSid);
  ASSERT_TRUE(disabled.ok()) << disabled.error().text();

  EXPECT_EQ(real.get("ProxyEnable"), (RegistryValue{{0, 0, 0, 0}, kRegDword}));
  EXPECT_EQ(real.get("ProxyServer"), server);
  EXPECT_EQ(real.get("AutoConfigURL"), auto_config);
  const auto snapshot = read_internet_settings(kPrefixUserSid);
  ASSERT_TRUE(snapshot.ok());
  EXPECT_EQ(*snapshot, (InternetSettingsSnapshot{false, "127.0.0.1:7890", "http://127.0.0.1/pac"}));
}

TEST(RegistryWindows, DisableProxyFailsWhenTheKeyCannotBeOpened) {
  const auto disabled = disable_proxy("S-1-5-21-9-9-9-9999");
  ASSERT_FALSE(disabled.ok());
  EXPECT_EQ(disabled.error().code, static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
}  // namespace norvale
