#pragma once

#include <cstdint>
#include <vector>

namespace norvale::test {

/// A loopback IPv4 listener whose handshakes never complete, as behind a filtering firewall: its
/// accept queue (backlog 0) is filled with connections nobody accepts, so the system drops every
/// further connection request. POSIX only.
class StalledListener {
 public:
  StalledListener();
  ~StalledListener();
  StalledListener(const StalledListener&) = delete;
  StalledListener& operator=(const StalledListener&) = delete;

  /// Whether a connection attempt was seen to hang; only then is the listener stalled.
  bool stalled() const { return stalled_; }
  std::uint16_t port() const { return port_; }

 private:
  std::vector<int> fds_;
  std::uint16_t port_ = 0;
  bool stalled_ = false;
};

}  // namespace norvale::test
