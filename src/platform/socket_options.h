#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace norvale {

/// Prepares an opened, not yet bound listening socket. On Windows the port is claimed
/// exclusively, so no other program can bind it beside us (the default there would allow it);
/// elsewhere the address is made reusable so a restart does not wait for old connections.
boost::system::error_code prepare_listening_socket(boost::asio::ip::tcp::acceptor& acceptor);

/// Ends reading on a connected socket for good, from any thread: a receive pending on it
/// completes (with end of stream or an error) and every later one does at once. The caller
/// keeps the socket open meanwhile; failures are ignored (the peer may be gone already).
void stop_receiving(boost::asio::ip::tcp::socket& socket);

}  // namespace norvale
