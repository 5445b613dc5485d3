// A port whose handshakes never complete looks like a filtered port: the probe gives up in time.
#include <gtest/gtest.h>

#include <chrono>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "support/stalled_listener.h"
#include "watchdog/port_probe.h"

namespace norvale {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

TEST(ProbePortStalled, HandshakeThatNeverCompletesAnswersNoAfterTheLimit) {
  const test::StalledListener listener;
  ASSERT_TRUE(listener.stalled()) << "the accept queue never filled";

  boost::asio::io_context context;
  const auto started = steady_clock::now();
  auto result = boost::asio::co_spawn(context, probe_port("127.0.0.1", listener.port()),
                                      boost::asio::use_future);
  context.run();
  const auto elapsed = steady_clock::now() - started;
  EXPECT_FALSE(result.get());
  EXPECT_GE(elapsed, kPortProbeLimit);
  EXPECT_LT(elapsed, kPortProbeLimit + milliseconds(50));
}

}  // namespace
}  // namespace norvale
