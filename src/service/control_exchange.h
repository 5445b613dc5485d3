#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <optional>
#include <string>

#include "service/control_routes.h"

namespace norvale {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;

/// Answers one complete request as the server does: refuses foreign hosts and origins, then
/// runs the route table. `port` is the port the server listens on.
ControlResponse answer_control_request(const HttpRequest& request,
                                       const std::optional<std::string>& body_read_error,
                                       ControlActions& actions, unsigned short port);

}  // namespace norvale
