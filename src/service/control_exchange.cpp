/*
 * Adapts a parsed Beast HTTP request to the route table. It first runs the host and origin check,
 * then builds a ControlRequest of views over the method, target, content type and body and hands
 * it to the routes. Those views point into `request`, which outlives them because the routes
 * answer before this function returns.
 */
#include "service/control_exchange.h"

#include "service/request_guard.h"

namespace norvale {

namespace {

std::optional<std::string_view> header(const HttpRequest& request,
                                       boost::beast::http::field field) {
  auto it = request.find(field);
  if (it == request.end()) return std::nullopt;
  // The view points into the request's header storage and is only valid while the request lives.
  return std::string_view(it->value().data(), it->value().size());
}

}  // namespace

ControlResponse answer_control_request(const HttpRequest& request,
                                       const std::optional<std::string>& body_read_error,
                                       ControlActions& actions, unsigned short port) {
  namespace http = boost::beast::http;
  if (auto refusal = refuse_foreign_request(header(request, http::field::host),
                                            header(request, http::field::origin), port)) {
    // A refused host or origin gets 403 with the refusal text, and no route sees the request.
    return {403, kPlainUtf8, std::string(*refusal)};
  }
  const ControlRequest control_request{
      .method = std::string_view(request.method_string().data(), request.method_string().size()),
      .target = std::string_view(request.target().data(), request.target().size()),
      .content_type = header(request, http::field::content_type),
      .body = request.body(),
      .body_read_error = body_read_error,
  };
  return handle_control_request(control_request, actions);
}

}  // namespace norvale
