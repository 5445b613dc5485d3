// A listener whose accept queue is full drops new handshakes, which looks like a filtered port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "watchdog/port_probe.h"

namespace norvale {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

/// Closes the descriptors it holds.
struct Descriptors {
  std::vector<int> fds;
  ~Descriptors() {
    for (int fd : fds) close(fd);
  }
};

TEST(ProbePortBacklog, HandshakeThatNeverCompletesAnswersNoAfterTheLimit) {
  Descriptors open;
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  open.fds.push_back(listener);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  socklen_t length = sizeof(address);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

  // Fill the queue until a connect hangs; nothing ever accepts.
  bool hanging = false;
  for (int i = 0; i < 64 && !hanging; ++i) {
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    open.fds.push_back(client);
    connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    pollfd wait{client, POLLOUT, 0};
    hanging = poll(&wait, 1, 300) == 0;
  }
  ASSERT_TRUE(hanging) << "the accept queue never filled";

  boost::asio::io_context context;
  const auto started = steady_clock::now();
  auto result = boost::asio::co_spawn(context, probe_port("127.0.0.1", ntohs(address.sin_port)),
                                      boost::asio::use_future);
  context.run();
  const auto elapsed = steady_clock::now() - started;
  EXPECT_FALSE(result.get());
  EXPECT_GE(elapsed, kPortProbeLimit);
  EXPECT_LT(elapsed, kPortProbeLimit + milliseconds(50));
}

}  // namespace
}  // namespace norvale
