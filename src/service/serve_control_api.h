#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>

#include "service/control_server.h"
#include "service/stop_signal.h"

namespace norvale {

/// Serves the control API on 127.0.0.1:47991 for the process-wide core supervisor and output
/// ring until `stop` fires, then drains (see serve_control_api_at). Fails at once with
/// "error binding to 127.0.0.1:47991: {}" when the port cannot be bound.
boost::asio::awaitable<std::optional<BindFailure>> serve_control_api(StopReceiver stop);

}  // namespace norvale
