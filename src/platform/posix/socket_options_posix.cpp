#include "platform/socket_options.h"

namespace norvale {

boost::system::error_code prepare_listening_socket(boost::asio::ip::tcp::acceptor& acceptor) {
  boost::system::error_code ec;
  acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
  return ec;
}

}  // namespace norvale
