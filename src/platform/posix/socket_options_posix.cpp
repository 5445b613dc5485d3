#include "platform/socket_options.h"

#include <sys/socket.h>

namespace norvale {

boost::system::error_code prepare_listening_socket(boost::asio::ip::tcp::acceptor& acceptor) {
  boost::system::error_code ec;
  acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
  return ec;
}

void stop_receiving(boost::asio::ip::tcp::socket& socket) {
  // The kernel wakes a reader waiting on the socket and answers every later read with end of
  // stream, so no cancellation of Asio's own is needed (nor would it be safe from this thread).
  ::shutdown(socket.native_handle(), SHUT_RD);
}

}  // namespace norvale
