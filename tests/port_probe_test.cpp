#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include "watchdog/blocking_pool.h"
#include "watchdog/port_probe.h"

namespace norvale {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

struct Outcome {
  bool connected = false;
  steady_clock::duration elapsed{};
};

Outcome run(asio::awaitable<bool> probe) {
  asio::io_context context;
  const auto started = steady_clock::now();
  auto result = asio::co_spawn(context, std::move(probe), asio::use_future);
  context.run();
  return {result.get(), steady_clock::now() - started};
}

Outcome run_probe(const std::string& host, std::uint16_t port) {
  return run(probe_port(host, port));
}

/// A listening socket on a loopback address and a port the system picks.
class Listener {
 public:
  explicit Listener(const asio::ip::address& address, std::uint16_t port = 0)
      : acceptor_(context_) {
    const tcp::endpoint endpoint(address, port);
    acceptor_.open(endpoint.protocol());
    if (address.is_v6()) acceptor_.set_option(asio::ip::v6_only(true));
    acceptor_.bind(endpoint);
    acceptor_.listen();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  void close() { acceptor_.close(); }

 private:
  asio::io_context context_;
  tcp::acceptor acceptor_;
};

/// Threads wait until the count reaches the target. (Built on a condition variable: the
/// cross-compiler's std::latch and std::barrier can miss a wake-up.)
class Meeting {
 public:
  void arrive() {
    const std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  void wait_for(int target) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return count_ >= target; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

const asio::ip::address kLoopbackV4 = asio::ip::address_v4::loopback();
const asio::ip::address kLoopbackV6 = asio::ip::address_v6::loopback();

/// A loopback port that nothing listens on, as far as can be known.
std::uint16_t closed_port(const asio::ip::address& address) {
  Listener listener(address);
  const std::uint16_t port = listener.port();
  listener.close();
  return port;
}

// The first lookup of a process pays for starting the pool's threads and the system resolver
// (about 90 ms under Wine), which would eat most of the first probe's limit; start them once so
// the tests time the probe itself.
class WarmPool : public testing::Environment {
 public:
  void SetUp() override {
    Meeting resolved;
    asio::post(blocking_pool(), [&resolved] {
      tcp::resolver resolver(blocking_pool());
      boost::system::error_code ignored;
      resolver.resolve("localhost", "0", ignored);
      resolved.arrive();
    });
    resolved.wait_for(1);
  }
};
testing::Environment* const kWarmPool = testing::AddGlobalTestEnvironment(new WarmPool);

TEST(ProbeAddressText, BracketsHostsWithAColon) {
  EXPECT_EQ(probe_address_text("::1", 7890), "[::1]:7890");
  EXPECT_EQ(probe_address_text("fe80::1%3", 1), "[fe80::1%3]:1");
  EXPECT_EQ(probe_address_text("127.0.0.1", 7890), "127.0.0.1:7890");
  EXPECT_EQ(probe_address_text("localhost", 0), "localhost:0");
  EXPECT_EQ(probe_address_text("proxy.example", 65535), "proxy.example:65535");
}

TEST(ProbePort, YesOnlyWhenSomethingListens) {
  Listener v4(kLoopbackV4);
  Listener v6(kLoopbackV6);
  EXPECT_TRUE(run_probe("127.0.0.1", v4.port()).connected);
  EXPECT_TRUE(run_probe("::1", v6.port()).connected);
  EXPECT_TRUE(run_probe("localhost", v4.port()).connected);

  const std::uint16_t port = v4.port();
  v4.close();
  const Outcome closed = run_probe("127.0.0.1", port);
  EXPECT_FALSE(closed.connected);
  EXPECT_LT(closed.elapsed, kPortProbeLimit);  // refused at once, not timed out
  EXPECT_FALSE(run_probe("::1", closed_port(kLoopbackV6)).connected);
}

TEST(ProbePort, NoForTextsThatAreNoAddress) {
  for (const char* host : {"", "[::1]", "127.0.0.1.", "no such host.invalid"}) {
    SCOPED_TRACE(host);
    const Outcome outcome = run_probe(host, 80);
    EXPECT_FALSE(outcome.connected);
    EXPECT_LT(outcome.elapsed, kPortProbeLimit + milliseconds(50));
  }
}

// Wherever localhost leads, an accepting listener on that family is enough for yes.
TEST(ProbePort, LocalhostAnswersYesOnEitherFamily) {
  asio::io_context context;
  tcp::resolver resolver(context);
  const auto results = resolver.resolve("localhost", "0", tcp::resolver::numeric_service);
  ASSERT_FALSE(results.empty());
  for (const auto& entry : results) {
    const asio::ip::address address = entry.endpoint().address();
    SCOPED_TRACE(address.to_string());
    Listener listener(address);
    EXPECT_TRUE(run_probe("localhost", listener.port()).connected);
  }
}

TEST(ConnectAnyOf, TriesEveryAddressInOrderUntilOneAccepts) {
  Listener v4(kLoopbackV4);
  const std::uint16_t v4_port = v4.port();
  // Both families on the same port number, only one listening.
  const auto deadline = [] { return steady_clock::now() + kPortProbeLimit; };
  const tcp::endpoint v4_open(kLoopbackV4, v4_port);
  const tcp::endpoint v6_closed(kLoopbackV6, v4_port);
  EXPECT_TRUE(run(connect_any_of({v6_closed, v4_open}, deadline())).connected);
  EXPECT_TRUE(run(connect_any_of({v4_open, v6_closed}, deadline())).connected);

  const std::uint16_t other = closed_port(kLoopbackV4);
  Listener v6(kLoopbackV6, other);
  EXPECT_TRUE(
      run(connect_any_of({tcp::endpoint(kLoopbackV4, other), tcp::endpoint(kLoopbackV6, other)},
                         deadline()))
          .connected);
  v6.close();
  EXPECT_FALSE(
      run(connect_any_of({tcp::endpoint(kLoopbackV4, other), tcp::endpoint(kLoopbackV6, other)},
                         deadline()))
          .connected);
  EXPECT_FALSE(run(connect_any_of({}, deadline())).connected);
}

TEST(ConnectAnyOf, APassedDeadlineAnswersNo) {
  Listener v4(kLoopbackV4);
  EXPECT_FALSE(run(connect_any_of({tcp::endpoint(kLoopbackV4, v4.port())},
                                  steady_clock::now() - milliseconds(1)))
                   .connected);
}

// Every thread of the blocking pool is kept busy, so the name lookup cannot finish before the
// deadline. The probe must answer no in time, and the lookup, finishing after the runtime that
// started it is gone, must touch none of it (the sanitizer builds watch for that).
TEST(ProbePort, SlowLookupAnswersNoInTimeAndOutlivesItsRuntime) {
  constexpr int kPoolThreads = 4;
  Meeting busy;
  Meeting release;
  for (int i = 0; i < kPoolThreads; ++i) {
    asio::post(blocking_pool(), [&] {
      busy.arrive();
      release.wait_for(1);
    });
  }
  busy.wait_for(kPoolThreads);
  Listener v4(kLoopbackV4);
  {
    asio::io_context context;
    const auto started = steady_clock::now();
    auto result = asio::co_spawn(context, probe_port("localhost", v4.port()), asio::use_future);
    context.run();
    const auto elapsed = steady_clock::now() - started;
    EXPECT_FALSE(result.get());
    EXPECT_GE(elapsed, kPortProbeLimit);
    EXPECT_LT(elapsed, kPortProbeLimit + milliseconds(50));
  }
  release.arrive();
  // The lookup was queued before these; all threads meeting here means it has finished.
  Meeting meet;
  Meeting done;
  for (int i = 0; i < kPoolThreads; ++i) {
    asio::post(blocking_pool(), [&] {
      meet.arrive();
      meet.wait_for(kPoolThreads);
      done.arrive();
    });
  }
  done.wait_for(kPoolThreads);
}

}  // namespace
}  // namespace norvale
