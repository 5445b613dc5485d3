#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "platform/socket_options.h"

namespace norvale {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

/// A loopback connection whose client end stays open and silent, with the server end's
/// runtime on a thread of its own.
struct SilentClientConnection {
  SilentClientConnection() {
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    client.connect(acceptor.local_endpoint());
    acceptor.accept(server);
  }
  ~SilentClientConnection() {
    io.stop();  // a receive that never ended must not hold up the test's end
    runtime.join();
  }

  /// Starts a receive on the server end; the future holds how it completed.
  std::future<boost::system::error_code> receive() {
    auto done = std::make_shared<std::promise<boost::system::error_code>>();
    auto outcome = done->get_future();
    server.async_read_some(asio::buffer(bytes), [done](boost::system::error_code ec, std::size_t) {
      done->set_value(ec);
    });
    return outcome;
  }

  asio::io_context io;
  tcp::socket server{io};
  tcp::socket client{io};
  char bytes[16] = {};
  asio::executor_work_guard<asio::io_context::executor_type> work{asio::make_work_guard(io)};
  std::thread runtime{[this] { io.run(); }};
};

// The drain stops receiving from a thread other than the one waiting on the socket, either while
// a receive is pending or just before the connection's next receive starts: both must end.
TEST(StopReceiving, EndsAPendingReceiveAndEveryLaterOne) {
  {
    SilentClientConnection connection;
    auto pending = connection.receive();
    EXPECT_EQ(pending.wait_for(200ms), std::future_status::timeout);
    stop_receiving(connection.server);
    ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(pending.get());
  }
  {
    SilentClientConnection connection;
    stop_receiving(connection.server);
    auto later = connection.receive();
    ASSERT_EQ(later.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(later.get());
  }
}

}  // namespace
}  // namespace norvale
