#include <winsock2.h>

#include "platform/socket_options.h"

namespace norvale {

boost::system::error_code prepare_listening_socket(boost::asio::ip::tcp::acceptor& acceptor) {
  boost::system::error_code ec;
  acceptor.set_option(
      boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(true), ec);
  return ec;
}

}  // namespace norvale
