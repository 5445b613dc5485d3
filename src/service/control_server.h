#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <optional>
#include <string>

#include "service/stop_signal.h"

namespace norvale {

class ControlActions;

/// The control API's one endpoint: IPv4 loopback only.
inline constexpr unsigned short kControlPort = 47991;

/// Why the server could not start: "error binding to {address}: {system error text}".
struct BindFailure {
  std::string message;
};

/// Binds `endpoint` and serves the control routes until `stop` fires; then stops accepting,
/// closes idle keep-alive connections, answers requests already being worked on with
/// Connection: close, gives a client part-way through sending a request at most 5 seconds, and
/// completes once every connection is closed. Completes at once with a failure when the
/// endpoint cannot be bound. `on_listening` (optional) learns the bound port.
boost::asio::awaitable<std::optional<BindFailure>> serve_control_api_at(
    boost::asio::ip::tcp::endpoint endpoint, ControlActions& actions, StopReceiver stop,
    std::function<void(unsigned short)> on_listening = {});

}  // namespace norvale
