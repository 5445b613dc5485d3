#include "service/control_server.h"

#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>

#include "platform/socket_options.h"
#include "platform/system_error.h"
#include "service/control_exchange.h"
#include "service/control_routes.h"
#include "service/read_control_request.h"

namespace norvale {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kDrainGrace = std::chrono::seconds(5);
constexpr std::size_t kReadChunk = 4096;
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(50);
// Accepts kept waiting at once: on a busy runtime, whose completions queue up behind every open
// connection's, each turn then takes in several new connections instead of one.
constexpr int kAcceptsOutstanding = 32;
// How long a client may go on sending after its request was refused part-way (see `linger`).
constexpr auto kLingerLimit = std::chrono::seconds(2);
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

using Strand = asio::strand<asio::any_io_executor>;

class ControlServer;

/// One client connection: reads requests one after another and answers each in turn. Its
/// coroutine runs on the plain runtime executor (it has one operation outstanding at a time);
/// the drain reaches it from the server's strand only through `on_drain` and `on_grace_expired`,
/// which take the connection's mutex and at most stop receiving on its socket.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, std::shared_ptr<ControlServer> server)
      : socket_(std::move(socket)), server_(std::move(server)) {}

  asio::any_io_executor executor() { return socket_.get_executor(); }
  asio::awaitable<void> run();
  /// The server began to drain: an idle connection stops receiving, so it closes.
  void on_drain() { stop_receiving_if(State::kIdle); }
  /// The drain's grace period is over: a client still sending its request is cut off.
  void on_grace_expired() { stop_receiving_if(State::kReading); }

 private:
  enum class State { kIdle, kReading, kWorking, kLingering, kClosed };

  asio::awaitable<void> linger();
  asio::awaitable<void> answer(unsigned status, std::string_view content_type, std::string body,
                               unsigned version, bool keep_alive, bool head);
  void enter(State state) {
    std::lock_guard lock(mutex_);
    state_ = state;
  }
  void stop_receiving_if(State state) {
    std::lock_guard lock(mutex_);
    // Under the mutex the socket cannot be closed meanwhile (its descriptor reused elsewhere).
    if (state_ == state) stop_receiving(socket_);
  }
  void close();

  tcp::socket socket_;
  std::shared_ptr<ControlServer> server_;
  std::mutex mutex_;
  State state_ = State::kIdle;
};

class ControlServer : public std::enable_shared_from_this<ControlServer> {
 public:
  ControlServer(asio::any_io_executor io, ControlActions& actions)
      : io_(io),
        strand_(asio::make_strand(io)),
        acceptor_(strand_),
        drained_(strand_),
        grace_timer_(strand_),
        actions_(actions) {
    drained_.expires_at(asio::steady_timer::time_point::max());
  }

  std::optional<BindFailure> bind(const tcp::endpoint& endpoint) {
    beast::error_code ec;
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) ec = prepare_listening_socket(acceptor_);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      return BindFailure{"error binding to " + endpoint.address().to_string() + ":" +
                         std::to_string(endpoint.port()) + ": " +
                         system_error_text(static_cast<std::uint32_t>(ec.value()))};
    }
    port_ = acceptor_.local_endpoint(ec).port();
    return std::nullopt;
  }

  unsigned short port() const { return port_; }
  Strand& strand() { return strand_; }
  ControlActions& actions() { return actions_; }
  bool draining() const { return draining_.load(std::memory_order_acquire); }

  asio::awaitable<void> run(StopReceiver stop) {
    auto self = shared_from_this();
    stop.on_stop([self] { asio::post(self->strand_, [self] { self->begin_drain(); }); });
    for (int i = 0; i < kAcceptsOutstanding; ++i) {
      ++accepting_;
      asio::co_spawn(strand_, accept_connections(), asio::detached);
    }
    while (accepting_ > 0 || !connections_.empty()) co_await drained_.async_wait(use_tuple);
  }

  /// Called by a connection once it has closed.
  void forget(std::shared_ptr<Connection> connection) {
    asio::post(strand_, [self = shared_from_this(), connection = std::move(connection)] {
      self->connections_.erase(connection);
      if (self->draining() && self->connections_.empty()) self->end_drain();
    });
  }

 private:
  /// One of the accept loops; all run on the server's strand until the drain closes the acceptor.
  asio::awaitable<void> accept_connections() {
    auto self = shared_from_this();
    while (!draining()) {
      auto [ec, socket] = co_await acceptor_.async_accept(io_, use_tuple);
      if (draining()) break;
      if (ec) {
        // Out of descriptors and the like: let the pressure ease instead of spinning.
        asio::steady_timer pause(strand_, kAcceptRetryDelay);
        co_await pause.async_wait(use_tuple);
        continue;
      }
      auto connection = std::make_shared<Connection>(std::move(socket), self);
      connections_.insert(connection);
      asio::co_spawn(connection->executor(), connection->run(), asio::detached);
    }
    if (--accepting_ == 0 && connections_.empty()) end_drain();
  }

  void begin_drain() {
    if (draining_.exchange(true, std::memory_order_acq_rel)) return;
    beast::error_code ignored;
    acceptor_.close(ignored);
    if (connections_.empty()) return end_drain();
    for (const auto& connection : connections_) connection->on_drain();
    // One deadline for every client part-way through a request when the drain began, or that
    // starts one before its connection notices the drain.
    grace_timer_.expires_after(kDrainGrace);
    grace_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      for (const auto& connection : self->connections_) connection->on_grace_expired();
    });
  }

  void end_drain() {
    grace_timer_.cancel();
    drained_.cancel();
  }

  asio::any_io_executor io_;
  Strand strand_;
  tcp::acceptor acceptor_;
  asio::steady_timer drained_;
  asio::steady_timer grace_timer_;
  ControlActions& actions_;
  unsigned short port_ = 0;
  std::atomic<bool> draining_{false};
  int accepting_ = 0;  // accept loops still running
  std::set<std::shared_ptr<Connection>> connections_;
};

asio::awaitable<void> Connection::run() {
  auto self = shared_from_this();
  beast::flat_buffer buffer;
  for (;;) {
    // Idle under the mutex before looking at the flag: a drain that comes after the look finds
    // the connection idle and stops its receiving, so the read below ends at once.
    enter(State::kIdle);
    if (server_->draining()) break;
    if (buffer.size() == 0) {
      auto [ec, n] = co_await socket_.async_read_some(buffer.prepare(kReadChunk), use_tuple);
      if (ec) break;
      buffer.commit(n);
    }
    enter(State::kReading);

    HttpRequestParser parser;
    ControlRequestRead read = co_await read_control_request(socket_, buffer, parser);
    if (read.end == ControlRequestRead::End::kGone) break;
    if (read.end == ControlRequestRead::End::kRefused) {
      co_await answer(read.status, kPlainUtf8, std::string(read.body), read.version, false,
                      read.head);
      co_await linger();
      break;
    }
    enter(State::kWorking);

    const auto& request = parser.get();
    const bool head = request.method() == http::verb::head;
    ControlResponse response =
        answer_control_request(request, read.body_read_error, server_->actions(), server_->port());
    const bool keep_alive = request.keep_alive() && !read.body_read_error && !server_->draining();
    co_await answer(response.status, response.content_type, std::move(response.body),
                    request.version(), keep_alive, head);
    if (!keep_alive) break;
  }
  close();
  server_->forget(std::move(self));
}

/// After a request refused part-way, its client may still be sending (a body over the limit, say).
/// Closing with its bytes unread would reset the connection, and a reset can destroy the answer in
/// the client's buffers before it is read; so the answer is followed by the end of sending, and
/// what the client still sends is read and dropped until it closes, for at most `kLingerLimit`.
asio::awaitable<void> Connection::linger() {
  enter(State::kLingering);
  beast::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  asio::steady_timer limit(socket_.get_executor(), kLingerLimit);
  limit.async_wait([self = shared_from_this()](beast::error_code ec) {
    if (!ec) self->stop_receiving_if(State::kLingering);
  });
  std::array<char, kReadChunk> dropped;
  for (;;) {
    auto [ec, n] = co_await socket_.async_read_some(asio::buffer(dropped), use_tuple);
    if (ec) break;
  }
  limit.cancel();
}

void Connection::close() {
  std::lock_guard lock(mutex_);
  state_ = State::kClosed;
  beast::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  socket_.close(ignored);
}

asio::awaitable<void> Connection::answer(unsigned status, std::string_view content_type,
                                         std::string body, unsigned version, bool keep_alive,
                                         bool head) {
  http::response<http::string_body> response{static_cast<http::status>(status), version};
  response.set(http::field::content_type, content_type);
  response.body() = std::move(body);
  response.keep_alive(keep_alive);
  response.prepare_payload();
  http::response_serializer<http::string_body> serializer{response};
  if (head) {
    // A response to HEAD announces its body's length but carries none.
    co_await http::async_write_header(socket_, serializer, use_tuple);
  } else {
    co_await http::async_write(socket_, serializer, use_tuple);
  }
}

}  // namespace

asio::awaitable<std::optional<BindFailure>> serve_control_api_at(
    tcp::endpoint endpoint, ControlActions& actions, StopReceiver stop,
    std::function<void(unsigned short)> on_listening) {
  auto server = std::make_shared<ControlServer>(co_await asio::this_coro::executor, actions);
  if (auto failure = server->bind(endpoint)) co_return failure;
  if (on_listening) on_listening(server->port());
  co_await asio::co_spawn(server->strand(), server->run(std::move(stop)), asio::use_awaitable);
  co_return std::nullopt;
}

}  // namespace norvale
