/*
 * Makes a loopback listener with backlog 0 on a port the system picks and never accepts on it.
 * Non-blocking clients then connect until one fails to complete within 300 ms. Every socket stays
 * open until destruction, so the queue stays full.
 */
#include "support/stalled_listener.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace norvale::test {

StalledListener::StalledListener() {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return;
  fds_.push_back(listener);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listener, 0) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return;
  }
  port_ = ntohs(address.sin_port);
  // Connect until one attempt hangs: from then on the queue is full.
  for (int i = 0; i < 64 && !stalled_; ++i) {
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (client < 0) return;
    fds_.push_back(client);
    connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    pollfd wait{client, POLLOUT, 0};
    // poll returning 0 means the handshake neither completed nor failed in time.
    stalled_ = poll(&wait, 1, 300) == 0;
  }
}

StalledListener::~StalledListener() {
  for (int fd : fds_) close(fd);
}

}  // namespace norvale::test
#endif
