/*
 * Tests the control server over real TCP connections. RunningServer runs the server on its own
 * port for one set of actions, and HttpTestClient sends built or raw requests and reads the
 * responses. The cases cover serving every route on one client, refusing foreign Host and Origin
 * headers, and the one-mebibyte body limit under three ways of sending too much. They also cover
 * malformed requests, a taken endpoint, and draining on stop. GatedActions lets a test hold a
 * start inside start_core so the drain can be watched while work is in progress.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>

#include "service/control_server.h"
#include "support/fake_control_actions.h"
#include "support/http_test_client.h"
#include "support/running_server.h"

namespace norvale {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

/// Fake actions whose start can be held until the test lets it go.
class GatedActions : public test::FakeControlActions {
 public:
  // Marks the start as begun, wakes any waiter, then blocks the server's handler until release
  // sets released. The lock is dropped before the base call so that neither release nor
  // wait_until_started is held up.
  std::string start_core(const std::string& path, const std::string& arg) override {
    std::unique_lock lock(gate_mutex);
    started = true;
    gate_changed.notify_all();
    gate_changed.wait(lock, [this] { return released; });
    lock.unlock();
    return FakeControlActions::start_core(path, arg);
  }
  void wait_until_started() {
    std::unique_lock lock(gate_mutex);
    gate_changed.wait(lock, [this] { return started; });
  }
  void release() {
    std::lock_guard lock(gate_mutex);
    released = true;
    gate_changed.notify_all();
  }

  std::mutex gate_mutex;
  std::condition_variable gate_changed;
  bool started = false;
  // Starts released, so the class behaves like its base unless a test clears released before
  // sending a start.
  bool released = true;
};

using Client = test::HttpTestClient;
using test::RunningServer;

TEST(ControlServer, ServesTheRoutesOnOneKeepAliveConnection) {
  test::FakeControlActions actions;
  actions.entries = {"a\n", "b\n"};
  RunningServer server(actions);
  Client client(server.port());

  auto ping = client.request(http::verb::get, "/ping");
  EXPECT_EQ(ping.result_int(), 200u);
  EXPECT_EQ(ping.body(), actions.digest);
  EXPECT_EQ(ping[http::field::content_type], "text/plain; charset=utf-8");
  EXPECT_TRUE(ping.keep_alive());

  auto logs = client.request(http::verb::get, "/logs");
  EXPECT_EQ(logs.body(), "a\n\nb\n");
  EXPECT_EQ(logs[http::field::content_type], "text/plain");

  auto start =
      client.request(http::verb::post, "/start", R"({"path":"p","arg":"a b"})", "application/json");
  EXPECT_EQ(start.result_int(), 200u);
  EXPECT_EQ(start.body(), "");
  auto stop = client.request(http::verb::post, "/stop");
  EXPECT_EQ(stop.result_int(), 200u);

  auto head = client.request(http::verb::head, "/ping");
  EXPECT_EQ(head.result_int(), 405u);
  // HEAD is refused, and its Content-Length of 23 is the length of the text HTTP method not
  // allowed, even though a HEAD response carries no body.
  EXPECT_EQ(head[http::field::content_length], "23");

  EXPECT_EQ(client.request(http::verb::get, "/nothing").body(), "HTTP method not allowed");
  // Through the server too, the content type is judged before the body: {} sent as text/plain gets
  // 415.
  EXPECT_EQ(client.request(http::verb::post, "/start", "{}", "text/plain").result_int(), 415u);
  auto bad = client.request(http::verb::post, "/start", R"({"path":"p"})");
  EXPECT_EQ(bad.result_int(), 400u);
  EXPECT_EQ(bad.body(), "Request body deserialize error: missing field `arg` at line 1 column 12");

  EXPECT_EQ(client.request(http::verb::get, "/ping").body(), actions.digest);
  // Only the one well-formed start and the one plain stop reached the actions; the refused
  // requests did not.
  ASSERT_EQ(actions.starts.size(), 1u);
  EXPECT_EQ(actions.starts[0].second, "a b");
  EXPECT_EQ(actions.stops, 1);
}

TEST(ControlServer, RefusesForeignHostsAndOrigins) {
  test::FakeControlActions actions;
  RunningServer server(actions);
  Client client(server.port());
  // A Host naming another host is refused with 403 even when it carries the server's port, and the
  // stop action does not run.
  client.send_raw("POST /stop HTTP/1.1\r\nHost: evil.example:" + std::to_string(server.port()) +
                  "\r\nContent-Length: 0\r\n\r\n");
  auto foreign_host = client.read_response();
  EXPECT_EQ(foreign_host.result_int(), 403u);
  EXPECT_EQ(foreign_host.body(), "Forbidden: the request's host is not allowed");
  // With an allowed Host, an Origin from another site is still refused with 403.
  client.send_raw("POST /stop HTTP/1.1\r\nHost: localhost:" + std::to_string(server.port()) +
                  "\r\nOrigin: https://evil.example\r\nContent-Length: 0\r\n\r\n");
  auto foreign_origin = client.read_response();
  EXPECT_EQ(foreign_origin.result_int(), 403u);
  EXPECT_EQ(foreign_origin.body(), "Forbidden: the request's origin is not allowed");
  EXPECT_EQ(actions.stops, 0);
  // A normal stop through the same client still gets 200 afterwards.
  EXPECT_EQ(client.request(http::verb::post, "/stop").result_int(), 200u);
}

TEST(ControlServer, RefusesBodiesOverOneMebibyteAndCloses) {
  test::FakeControlActions actions;
  RunningServer server(actions);
  {
    Client client(server.port());
    // A declared length of 1048577, one byte over 1 MiB, is refused from the header alone before
    // any body is sent, and the connection is closed.
    client.send_raw("POST /start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1048577\r\n\r\n");
    auto response = client.read_response();
    EXPECT_EQ(response.result_int(), 413u);
    EXPECT_EQ(response.body(), "Request body too large");
    EXPECT_TRUE(client.closed_by_server());
  }
  {
    Client client(server.port());
    client.send_raw(
        "POST /start HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n");
    // Chunked bodies declare no length, so the limit is hit while reading: each chunk is 0x10000 =
    // 65536 bytes, 16 of them make exactly 1048576, and the seventeenth goes over.
    const std::string chunk(64 * 1024, 'x');
    std::string framed = "10000\r\n" + chunk + "\r\n";
    for (int i = 0; i < 17; ++i) client.send_raw(framed);
    auto response = client.read_response();
    EXPECT_EQ(response.result_int(), 413u);
    EXPECT_TRUE(client.closed_by_server());
  }
  {
    // A client that sends all of an oversized body before it reads still gets the answer: the
    // server reads and drops the rest instead of resetting the connection under it.
    Client client(server.port());
    client.send_raw("POST /start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10485760\r\n\r\n");
    client.send_raw(std::string(10 * 1024 * 1024, 'x'));
    auto response = client.read_response();
    EXPECT_EQ(response.result_int(), 413u);
    EXPECT_TRUE(client.closed_by_server());
  }
  Client client(server.port());
  // The JSON around the filler takes 21 bytes, so 1048576 − 21 filler bytes give a body of exactly
  // 1048576 bytes, and its acceptance shows the limit is inclusive.
  const std::string exactly_limit =
      R"({"path":"p","arg":")" + std::string(1024 * 1024 - 21, 'y') + R"("})";
  ASSERT_EQ(exactly_limit.size(), 1024u * 1024u);
  EXPECT_EQ(client.request(http::verb::post, "/start", exactly_limit).result_int(), 200u);
}

TEST(ControlServer, AnswersMalformedRequestsWithBadRequestAndCloses) {
  test::FakeControlActions actions;
  RunningServer server(actions);
  Client client(server.port());
  // A request line that does not parse gets 400, and the connection is closed rather than reused.
  client.send_raw("GARBAGE\r\n\r\n");
  EXPECT_EQ(client.read_response().result_int(), 400u);
  EXPECT_TRUE(client.closed_by_server());
}

TEST(ControlServer, ReportsAnEndpointInUse) {
  asio::io_context io;
  // Binding port 0 lets the system pick a free port, which this acceptor then keeps, so the
  // server's bind to the same endpoint fails.
  tcp::acceptor taken(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const unsigned short port = taken.local_endpoint().port();
  test::FakeControlActions actions;
  auto [sender, receiver] = make_stop_signal();
  auto outcome =
      asio::co_spawn(io,
                     serve_control_api_at(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                                          actions, receiver),
                     asio::use_future);
  // The stop signal is never sent, so run returns only because serve_control_api_at finishes by
  // itself after the failed bind.
  io.run();
  const std::optional<BindFailure> failure = outcome.get();
  ASSERT_TRUE(failure.has_value());
  const std::string prefix = "error binding to 127.0.0.1:" + std::to_string(port) + ": ";
  // Only the frame of the message is fixed: the address and port first, a closing parenthesis
  // last, and at least 13 characters of system error text after the prefix.
  EXPECT_TRUE(failure->message.starts_with(prefix)) << failure->message;
  EXPECT_TRUE(failure->message.ends_with(")")) << failure->message;
  EXPECT_GT(failure->message.size(), prefix.size() + 12);
}

TEST(ControlServer, DrainClosesIdleConnectionsAndAnswersWorkInProgressWithClose) {
  GatedActions actions;
  actions.released = false;
  RunningServer server(actions);
  Client idle(server.port());
  EXPECT_EQ(idle.request(http::verb::get, "/ping").result_int(), 200u);
  Client working(server.port());
  working.send_raw(
      "POST /start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: "
      "21\r\n\r\n{\"path\":\"p\",\"arg\":\"\"}");
  // Stop is issued only once the handler is inside start_core, so the drain meets a request in
  // progress.
  actions.wait_until_started();

  server.stop();
  EXPECT_TRUE(idle.closed_by_server());
  // The idle keep-alive connection is closed at once, but the server does not finish while the
  // start is held.
  EXPECT_FALSE(server.finished_within(200ms));  // the start is still being worked on
  actions.release();
  auto response = working.read_response();
  EXPECT_EQ(response.result_int(), 200u);
  // The held request is still answered, with keep-alive off, and its connection is closed after
  // the answer.
  EXPECT_FALSE(response.keep_alive());
  EXPECT_TRUE(working.closed_by_server());
  EXPECT_TRUE(server.finished_within(2s));
  // Once the drain is done nothing listens on the port, so connecting throws.
  EXPECT_THROW(Client{server.port()}, boost::system::system_error);
}

TEST(ControlServer, DrainGivesAHalfSentRequestFiveSeconds) {
  test::FakeControlActions actions;
  RunningServer server(actions);
  Client slow(server.port());
  // Sending stops in the middle of a header, so the request is half sent when stop comes.
  slow.send_raw("GET /ping HTTP/1.1\r\nHo");
  std::this_thread::sleep_for(100ms);
  const auto stop_at = std::chrono::steady_clock::now();
  server.stop();
  // Not finished after 3 s but finished within 4 s more, with at least 4.5 s waited in all, which
  // brackets a five-second allowance for the slow request.
  EXPECT_FALSE(server.finished_within(3s));
  EXPECT_TRUE(server.finished_within(4s));
  const auto waited = std::chrono::steady_clock::now() - stop_at;
  EXPECT_GE(waited, 4500ms);
  EXPECT_TRUE(slow.closed_by_server());
}

}  // namespace
}  // namespace norvale
