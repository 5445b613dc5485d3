// Times the watchdog's port probe against the 100 ms bound on four kinds of target (a filtered
// port, a closed port, an open port, a name that does not resolve; plus an open port reached
// through "localhost") and, as its peer, the same attempt made the plain way: getaddrinfo, then a
// non-blocking connect and one poll (ppoll, to the nanosecond) for whatever is left of 100 ms. Both
// run alternately on the same target so that they share the machine's load. Prints one markdown
// table.
//
// Usage: norvale-probe-bound [probes per case and method, default 200]
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "support/stalled_listener.h"
#include "watchdog/port_probe.h"

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using norvale::test::StalledListener;

/// A loopback listener that accepts every connection and closes it at once, on a thread of its
/// own, so that its queue never fills however many probes arrive.
class AcceptingListener {
 public:
  AcceptingListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(fd_, SOMAXCONN) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([fd = fd_] {
      for (;;) {
        const int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;  // shut down by the destructor
        close(client);
      }
    });
  }
  ~AcceptingListener() {
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  AcceptingListener(const AcceptingListener&) = delete;
  AcceptingListener& operator=(const AcceptingListener&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

/// A loopback port that nothing listens on: bound by the system's choice, then released.
std::uint16_t closed_port() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  std::uint16_t port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  if (fd >= 0) close(fd);
  return port;
}

/// The peer: what a program without an asynchronous runtime would write. Name resolution has no
/// time limit of its own; each connect waits in poll for exactly what is left of the 100 ms.
bool connect_with_poll(const std::string& host, std::uint16_t port) {
  const auto deadline = Clock::now() + norvale::kPortProbeLimit;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  bool connected = false;
  for (addrinfo* entry = found; entry != nullptr && !connected; entry = entry->ai_next) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    const int fd = socket(entry->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    if (connect(fd, entry->ai_addr, entry->ai_addrlen) == 0) {
      connected = true;
    } else if (errno == EINPROGRESS) {
      pollfd wait{fd, POLLOUT, 0};
      const timespec timeout{static_cast<time_t>(left.count() / 1000000000),
                             static_cast<long>(left.count() % 1000000000)};
      if (ppoll(&wait, 1, &timeout, nullptr) == 1) {
        int error = 0;
        socklen_t size = sizeof(error);
        connected = getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
      }
    }
    close(fd);
  }
  freeaddrinfo(found);
  return connected;
}

struct Sample {
  std::vector<double> milliseconds;
  int yes = 0;
};

void record(Sample& sample, Clock::time_point started, bool answer) {
  sample.milliseconds.push_back(
      std::chrono::duration<double, std::milli>(Clock::now() - started).count());
  if (answer) ++sample.yes;
}

void print_row(const char* target, const char* method, bool expected, Sample& sample) {
  std::vector<double>& times = sample.milliseconds;
  std::sort(times.begin(), times.end());
  const std::size_t n = times.size();
  const double median = n % 2 == 1 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
  const double p99 = times[(n * 99 + 99) / 100 - 1];
  const double bound = static_cast<double>(norvale::kPortProbeLimit.count());
  const auto over = std::count_if(times.begin(), times.end(), [&](double t) { return t > bound; });
  const int wrong = expected ? static_cast<int>(n) - sample.yes : sample.yes;
  std::printf("| %s | %s | %d/%zu | %.3f | %.3f | %.3f | %ld |\n", target, method,
              static_cast<int>(n) - wrong, n, median, p99, times.back(), static_cast<long>(over));
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 200;
  if (count <= 0) {
    std::fprintf(stderr, "usage: %s [probes per case and method]\n", argv[0]);
    return 2;
  }

  StalledListener filtered;
  if (!filtered.stalled()) {
    std::fprintf(stderr, "could not stall a loopback listener\n");
    return 1;
  }
  AcceptingListener open;
  if (open.port() == 0) {
    std::fprintf(stderr, "could not open a loopback listener\n");
    return 1;
  }

  struct Target {
    const char* name;
    std::string host;
    std::uint16_t port;
    bool expected;
  };
  const std::vector<Target> targets = {
      {"filtered port", "127.0.0.1", filtered.port(), false},
      {"closed port", "127.0.0.1", closed_port(), false},
      {"open port", "127.0.0.1", open.port(), true},
      {"open port by name (localhost)", "localhost", open.port(), true},
      {"unresolvable name", "no-such-host.invalid", 80, false},
  };

  asio::io_context context;
  const auto probe = [&context](const std::string& host, std::uint16_t port) {
    auto answer = asio::co_spawn(context, norvale::probe_port(host, port), asio::use_future);
    context.restart();
    context.run();
    return answer.get();
  };

  std::printf("| target | method | right answers | median ms | p99 ms | max ms | over %lld ms |\n",
              static_cast<long long>(norvale::kPortProbeLimit.count()));
  std::printf("|---|---|---|---|---|---|---|\n");
  for (const Target& target : targets) {
    // Unmeasured first round: starts the resolver's threads and loads the system's name service
    // modules, which a running helper has long done.
    probe(target.host, target.port);
    connect_with_poll(target.host, target.port);

    Sample ours;
    Sample peer;
    for (int i = 0; i < count; ++i) {
      auto started = Clock::now();
      record(ours, started, probe(target.host, target.port));
      started = Clock::now();
      record(peer, started, connect_with_poll(target.host, target.port));
    }
    print_row(target.name, "`probe_port`", target.expected, ours);
    print_row(target.name, "connect + poll", target.expected, peer);
  }
  return 0;
}
