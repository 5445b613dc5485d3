#include <winsock2.h>
// winsock2.h first: windows.h would otherwise bring in the old winsock.h.
#include <windows.h>

#include "platform/socket_options.h"

namespace norvale {

boost::system::error_code prepare_listening_socket(boost::asio::ip::tcp::acceptor& acceptor) {
  boost::system::error_code ec;
  acceptor.set_option(
      boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(true), ec);
  return ec;
}

void stop_receiving(boost::asio::ip::tcp::socket& socket) {
  const SOCKET handle = socket.native_handle();
  // The shutdown makes every later receive fail at once; it does not end an overlapped receive
  // already pending, which cancelling the socket's I/O from this thread does.
  ::shutdown(handle, SD_RECEIVE);
  ::CancelIoEx(reinterpret_cast<HANDLE>(handle), nullptr);
}

}  // namespace norvale
