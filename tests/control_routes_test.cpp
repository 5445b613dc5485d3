/*
 * Tests the control API's routing without a network. Each case builds a ControlRequest through
 * send, hands it to handle_control_request with FakeControlActions, then checks the response's
 * status, body and content type and what the fake recorded. The cases cover the ping digest, the
 * 405 answer for anything no route takes, and stop ignoring its body. They also cover how log
 * entries are joined, the content-type and JSON checks on start, and when a body read error is
 * reported.
 */
#include <gtest/gtest.h>

#include "service/control_routes.h"
#include "support/fake_control_actions.h"

namespace norvale {
namespace {

// The request's last field is the body read error; send always leaves it empty, so only the final
// test sets it.
ControlResponse send(test::FakeControlActions& actions, std::string_view method,
                     std::string_view target,
                     std::optional<std::string_view> content_type = std::nullopt,
                     std::string_view body = {}) {
  return handle_control_request({method, target, content_type, body, std::nullopt}, actions);
}

TEST(ControlRoutes, PingAnswersTheDigestWhateverFollowsTheFirstSegment) {
  test::FakeControlActions actions;
  // Trailing slashes, extra segments and query strings after the first segment still reach ping.
  for (std::string_view target : {"/ping", "/ping/", "/ping/extra?x=1", "/ping?x"}) {
    const ControlResponse response = send(actions, "GET", target);
    EXPECT_EQ(response.status, 200u) << target;
    EXPECT_EQ(response.body, actions.digest);
    EXPECT_EQ(response.content_type, "text/plain; charset=utf-8");
  }
}

TEST(ControlRoutes, EverythingNoRouteAcceptsIsMethodNotAllowed) {
  test::FakeControlActions actions;
  // Method and path are matched case-sensitively; a doubled slash, a missing leading slash or a
  // longer segment such as /starts never matches, and no action runs for any of these.
  const std::pair<std::string_view, std::string_view> requests[] = {
      {"GET", "/"},      {"GET", "/Ping"}, {"GET", "/other"}, {"POST", "/ping"},
      {"GET", "/start"}, {"PUT", "/stop"}, {"HEAD", "/ping"}, {"OPTIONS", "/logs"},
      {"GET", "//ping"}, {"get", "/ping"}, {"GET", "ping"},   {"POST", "/starts"},
  };
  for (const auto& [method, target] : requests) {
    const ControlResponse response = send(actions, method, target);
    EXPECT_EQ(response.status, 405u) << method << " " << target;
    EXPECT_EQ(response.body, "HTTP method not allowed");
    EXPECT_EQ(response.content_type, "text/plain; charset=utf-8");
  }
  EXPECT_TRUE(actions.starts.empty());
  EXPECT_EQ(actions.stops, 0);
}

TEST(ControlRoutes, StopAnswersEmptyWhateverItCarries) {
  test::FakeControlActions actions;
  // Stop ignores its content type, body and any trailing segments, and records exactly one stop.
  const ControlResponse response = send(actions, "POST", "/stop/now", "text/html", "junk");
  EXPECT_EQ(response.status, 200u);
  EXPECT_EQ(response.body, "");
  EXPECT_EQ(response.content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(actions.stops, 1);
}

TEST(ControlRoutes, LogsJoinEntriesWithAnInsertedLineFeed) {
  test::FakeControlActions actions;
  ControlResponse response = send(actions, "GET", "/logs");
  EXPECT_EQ(response.status, 200u);
  EXPECT_EQ(response.body, "");
  // Logs answers text/plain without a charset, unlike the other routes checked here.
  EXPECT_EQ(response.content_type, "text/plain");
  actions.entries = {"a\n", "b\n"};
  // Each entry keeps its own line feed and one more goes between entries, so a\n and b\n give
  // a\n\nb\n; repeating the request shows that reading the logs does not consume them.
  EXPECT_EQ(send(actions, "GET", "/logs").body, "a\n\nb\n");
  EXPECT_EQ(send(actions, "GET", "/logs").body, "a\n\nb\n");
}

TEST(ControlRoutes, StartChecksContentTypeThenBody) {
  struct Case {
    std::optional<std::string_view> content_type;
    std::string_view body;
    unsigned status;
    std::string_view response_body;
  };
  const std::string ok = R"({"path":"p","arg":"a"})";
  // The content type is checked before the body, so text/plain with a non-JSON body still gets 415
  // and not 400. A missing content type is accepted, and matching ignores case and accepts a
  // quoted charset. A bare charset parameter, a control byte, a longer type name or an empty value
  // is refused.
  const Case cases[] = {
      {std::nullopt, ok, 200, "refused?"},
      {"application/json", ok, 200, "refused?"},
      {"Application/JSON; charset=utf-8", ok, 200, "refused?"},
      {"application/json;charset=\"utf-8\"", ok, 200, "refused?"},
      {"text/plain", ok, 415, "The request's content-type is not supported"},
      {"application/jsonx", ok, 415, "The request's content-type is not supported"},
      {"application/json; charset", ok, 415, "The request's content-type is not supported"},
      {"application/json\x01", ok, 415, "The request's content-type is not supported"},
      {"", ok, 415, "The request's content-type is not supported"},
      {"text/plain", "not json", 415, "The request's content-type is not supported"},
      {std::nullopt, R"({"path":"p"})", 400,
       "Request body deserialize error: missing field `arg` at line 1 column 12"},
      {std::nullopt, R"({"path":null,"arg":"a"})", 400,
       "Request body deserialize error: invalid type: null, expected a string at line 1 column 12"},
  };
  for (const Case& c : cases) {
    test::FakeControlActions actions;
    // A non-empty answer shows that the route returns whatever start_core returns as the body,
    // with status 200.
    actions.start_answer = "refused?";
    const ControlResponse response = send(actions, "POST", "/start", c.content_type, c.body);
    EXPECT_EQ(response.status, c.status) << c.content_type.value_or("(none)") << " " << c.body;
    EXPECT_EQ(response.body, c.response_body);
    EXPECT_EQ(response.content_type, "text/plain; charset=utf-8");
    // start_core runs exactly when the status is 200.
    EXPECT_EQ(actions.starts.size(), c.status == 200 ? 1u : 0u);
  }
}

TEST(ControlRoutes, StartPassesPathAndArgAndItsTextUnchanged) {
  test::FakeControlActions actions;
  // A two-string JSON array is accepted as well as an object, and its escapes are undone before
  // the path and arg reach start_core.
  EXPECT_EQ(send(actions, "POST", "/start", std::nullopt, R"(["C:\\a b\\core.exe","x y"])").body,
            "");
  ASSERT_EQ(actions.starts.size(), 1u);
  EXPECT_EQ(actions.starts[0].first, "C:\\a b\\core.exe");
  EXPECT_EQ(actions.starts[0].second, "x y");
}

TEST(ControlRoutes, BodyReadErrorIsReportedOnlyWhereTheBodyMatters) {
  test::FakeControlActions actions;
  // Start needs the body, so a read error yields 400 with the error text appended.
  ControlRequest request{"POST", "/start", std::nullopt, "", std::string("bad chunk")};
  ControlResponse response = handle_control_request(request, actions);
  EXPECT_EQ(response.status, 400u);
  EXPECT_EQ(response.body, "Request body read error: bad chunk");
  // Stop never looks at the body, so the same read error still gets 200.
  request.target = "/stop";
  EXPECT_EQ(handle_control_request(request, actions).status, 200u);
}

}  // namespace
}  // namespace norvale
