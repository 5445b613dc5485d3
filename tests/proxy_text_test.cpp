#include "watchdog/proxy_text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace norvale {

void PrintTo(const ProxyEntry& entry, std::ostream* out) {
  *out << "{\"" << entry.host << "\", " << entry.port << "}";
}

namespace {

struct ServerCase {
  std::string text;
  std::vector<ProxyEntry> expected;
};

TEST(ParseProxyServer, ReadsEntriesOrRefusesTheWholeText) {
  const std::vector<ServerCase> cases = {
      // Single address.
      {"127.0.0.1:7890", {{"127.0.0.1", 7890}}},
      {"http://127.0.0.1:7890", {{"127.0.0.1", 7890}}},
      {"https://127.0.0.1:7890", {{"127.0.0.1", 7890}}},
      {"socks://127.0.0.1:7890", {{"127.0.0.1", 7890}}},
      {"  127.0.0.1 : 7890\t", {{"127.0.0.1", 7890}}},
      {"127.0.0.1:7890/", {}},
      {"http://user@127.0.0.1:7890/", {}},
      {"socks5://[::1]:1080", {{"::1", 1080}}},
      {"[::1]:1080", {{"::1", 1080}}},
      {"[ ::1 ]:1080", {{" ::1 ", 1080}}},
      {"[]:80", {{"", 80}}},
      {"[::1]", {}},
      {"[::1]1080", {}},
      {"[::1:1080", {}},
      {"[::1]: 1080", {}},
      {"::1:1080", {{"::1", 1080}}},
      {":80", {}},
      {"127.0.0.1", {}},
      // Only one prefix comes off, and only in lower case.
      {"https://https://x:1", {{"https://x", 1}}},
      {"HTTP://127.0.0.1:80", {{"HTTP://127.0.0.1", 80}}},
      // Port text.
      {"h:0", {}},
      {"h:65535", {{"h", 65535}}},
      {"h:65536", {}},
      {"h:+80", {{"h", 80}}},
      {"h:00080", {{"h", 80}}},
      {"h:0000000000000000000000065535", {{"h", 65535}}},
      {"h:99999999999999999999999", {}},
      {"h:", {}},
      {"h:+", {}},
      {"h:-", {}},
      {"h:-80", {}},
      {"h:++80", {}},
      {"h:8 0", {}},
      // Per-protocol form.
      {"http=127.0.0.1:80; https=127.0.0.1:443", {{"127.0.0.1", 80}, {"127.0.0.1", 443}}},
      {"http=a:1;;http=a:1", {{"a", 1}, {"a", 1}}},
      {"=127.0.0.1:80", {{"127.0.0.1", 80}}},
      {"anything=[::1]:8080", {{"::1", 8080}}},
      {"http=127.0.0.1:80;https=127.0.0.1:443;bogus", {}},
      {"http=;https=127.0.0.1:443", {}},
      {"http=127.0.0.1:0;https=127.0.0.1:443", {}},
      {"http= 127.0.0.1:80", {}},
      // White space is the Unicode set, in both trimming and splitting.
      {"", {}},
      {" \t\r\n\v\f", {}},
      {"\xE3\x80\x80\xC2\xA0", {}},
      {"\xE3\x80\x80"
       "127.0.0.1:80\xC2\x85",
       {{"127.0.0.1", 80}}},
      {"http=a:1\xE2\x80\xA8https=b:2\xE1\x9A\x80"
       "ftp=c:3",
       {{"a", 1}, {"b", 2}, {"c", 3}}},
      {"h:\xE2\x80\x8A"
       "80\xE2\x80\xAF",
       {{"h", 80}}},
      // Characters next to the set are ordinary text.
      {"h:80\xE2\x80\x8B", {}},
      {"\xC2\xA1h:80", {{"\xC2\xA1h", 80}}},
      // Bytes that are not UTF-8 never make up a white space character.
      {"\xE2\x80"
       "127.0.0.1:80",
       {{"\xE2\x80"
         "127.0.0.1",
         80}}},
      {"h:80\xE2\x80", {}},
  };
  for (const ServerCase& c : cases) {
    EXPECT_EQ(parse_proxy_server(c.text), c.expected) << "text: " << c.text;
  }
}

TEST(ParseProxyEntry, ReadsOneAddress) {
  EXPECT_EQ(parse_proxy_entry(" http://localhost:3128 "), (ProxyEntry{"localhost", 3128}));
  EXPECT_EQ(parse_proxy_entry("localhost"), std::nullopt);
  // Protocol names belong to the server text; here they simply stay in the host.
  EXPECT_EQ(parse_proxy_entry("http=localhost:3128"), (ProxyEntry{"http=localhost", 3128}));
}

TEST(IsLoopbackHost, RecognisesOnlyTheExactLoopbackForms) {
  const std::vector<std::string> yes = {
      "127.0.0.1",
      "127.255.255.255",
      "127.000.000.001",
      "127.+1.0.1",
      "127.0.0.0001",
      "localhost",
      "LocalHost",
      "LOCALHOST",
      "LOOPBACK",
      "::1",
      "0:0:0:0:0:0:0:1",
      // U+212A KELVIN SIGN lower-cases to 'k'. It is the only non-ASCII character whose full
      // lower case is all ASCII; derived once with Python 3.11 (Unicode 14.0) from
      //   [c for c in range(0x80, 0x110000) if not 0xD800 <= c < 0xE000
      //    and any(ord(x) < 0x80 for x in chr(c).lower())]
      // which lists U+212A ("k") and U+0130 ("i" followed by U+0307, so never all ASCII).
      "LOOPBAC\xE2\x84\xAA",
      "loopbac\xE2\x84\xAA",
  };
  const std::vector<std::string> no = {
      "127.1",
      "127.0.0.256",
      "127.0.0.1.",
      "127..0.1",
      "127.0.0.",
      "127.0.0.-1",
      "127.0.0.+",
      "127.0.0.1 ",
      " 127.0.0.1",
      "128.0.0.1",
      "10.0.0.1",
      "",
      "0000:0000:0000:0000:0000:0000:0000:0001",
      "::ffff:127.0.0.1",
      "[::1]",
      "::01",
      "localhost.",
      "loopback ",
      "local host",
      // Full-width letters, a dotted capital I (U+0130) and other non-ASCII characters keep
      // non-ASCII text in their lower case.
      "\xEF\xBD\x8C\xEF\xBD\x8F\xEF\xBD\x83\xEF\xBD\x81\xEF\xBD\x8C\xEF\xBD\x88\xEF\xBD\x8F"
      "\xEF\xBD\x93\xEF\xBD\x94",
      "loopback\xC4\xB0",
      "127.0.0.1\xFF",
      "\xE2\x84\xAAloopback",
  };
  for (const std::string& host : yes) EXPECT_TRUE(is_loopback_host(host)) << host;
  for (const std::string& host : no) EXPECT_FALSE(is_loopback_host(host)) << host;
}

}  // namespace
}  // namespace norvale
