/*
 * Checks refuse_foreign_request, which gives nullopt when a request may proceed and a value when
 * it is refused, judged by its Host and Origin headers against the service's own port.
 */
#include <gtest/gtest.h>

#include "service/request_guard.h"

namespace norvale {
namespace {

TEST(RequestGuard, HostMustNameThisEndpoint) {
  // Host passes as the loopback address or localhost, in any letter case, bare or with the
  // service's port; an absent Host passes too.
  for (const char* host : {"127.0.0.1", "127.0.0.1:47991", "localhost", "LocalHost:47991"}) {
    EXPECT_EQ(refuse_foreign_request(host, std::nullopt, 47991), std::nullopt) << host;
  }
  EXPECT_EQ(refuse_foreign_request(std::nullopt, std::nullopt, 47991), std::nullopt);
  // A different or empty port, IPv6 brackets, lookalike suffixes and a trailing dot are refused.
  for (const char* host : {"evil.example", "evil.example:47991", "127.0.0.1:80", "localhost:", "",
                           "[::1]:47991", "127.0.0.1.nip.io:47991", "localhost.:47991"}) {
    EXPECT_NE(refuse_foreign_request(host, std::nullopt, 47991), std::nullopt) << host;
  }
}

TEST(RequestGuard, OriginMustBeALocalPage) {
  // Any scheme and port pass when the host is loopback, bracketed ::1, localhost or a subdomain of
  // it.
  for (const char* origin :
       {"http://localhost", "http://localhost:3000", "https://127.0.0.1:8443", "http://[::1]:80",
        "http://app.localhost", "tauri://localhost", "HTTP://LOCALHOST"}) {
    EXPECT_EQ(refuse_foreign_request("127.0.0.1:47991", origin, 47991), std::nullopt) << origin;
  }
  for (const char* origin : {"null", "https://evil.example", "http://localhost.evil.example",
                             "http://evillocalhost", "http://127.0.0.1.evil.example",
                             "http://[::2]", "localhost", "http://localhost:x", "file://", ""}) {
    EXPECT_NE(refuse_foreign_request("127.0.0.1:47991", origin, 47991), std::nullopt) << origin;
  }
}

}  // namespace
}  // namespace norvale
