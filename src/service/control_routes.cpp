/*
 * Matches a ControlRequest against a fixed table of four routes, each a method plus a first path
 * segment, and runs the first that accepts through ControlActions. Each route that rejects the
 * request records a failure with its status. Only the start route also checks the content type and
 * decodes the body into StartParams. When no route runs, `choose_failure` picks one of the
 * recorded failures to answer, so a known path used with another method gets 405 rather than 404.
 */
#include "service/control_routes.h"

#include <array>
#include <variant>

#include "service/media_type.h"
#include "service/start_params.h"

namespace norvale {

namespace {

enum class Failure {
  kNotFound,
  kMethodNotAllowed,
  kUnsupportedMediaType,
  kBodyRead,
  kBodyDeserialize
};

struct RouteFailure {
  Failure kind;
  unsigned status;
  std::string body;
};

enum class RouteId { kPing, kStart, kStop, kLogs };

struct Route {
  std::string_view method;
  std::string_view word;
  RouteId id;
};

// The table is tried in order, and the first route whose method and segment both match runs.
constexpr std::array<Route, 4> kRoutes{{
    {"GET", "ping", RouteId::kPing},
    {"POST", "start", RouteId::kStart},
    {"POST", "stop", RouteId::kStop},
    {"GET", "logs", RouteId::kLogs},
}};

/// The raw text between the leading "/" and the next "/", "?" or the end; none without a
/// leading "/".
std::optional<std::string_view> first_path_segment(std::string_view target) {
  if (target.empty() || target.front() != '/') return std::nullopt;
  target.remove_prefix(1);
  // For example, "/logs?tail=5" gives "logs" and "/ping/x" gives "ping", while "/" gives an empty
  // segment that matches no route.
  return target.substr(0, target.find_first_of("/?"));
}

std::string join_entries(const std::vector<std::string>& entries) {
  std::string body;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) body += '\n';
    body += entries[i];
  }
  return body;
}

/// The outcome of one route: its accepted start parameters (start only), or why it fails.
using StartOutcome = std::variant<StartParams, RouteFailure>;

std::optional<RouteFailure> match_method_and_path(const Route& route,
                                                  const ControlRequest& request) {
  // The method is checked first, so a route with another method records 405 even when its segment
  // also differs.
  if (request.method != route.method) {
    return RouteFailure{Failure::kMethodNotAllowed, 405, "HTTP method not allowed"};
  }
  // A target without a leading "/" yields none, which never equals a route word, so it records
  // 404.
  if (first_path_segment(request.target) != route.word) {
    return RouteFailure{Failure::kNotFound, 404, "Not Found"};
  }
  return std::nullopt;
}

StartOutcome check_start_body(const ControlRequest& request) {
  // A missing content type is accepted; only one that is present and not JSON is refused.
  if (request.content_type && !is_json_media_type(*request.content_type)) {
    return RouteFailure{Failure::kUnsupportedMediaType, 415,
                        "The request's content-type is not supported"};
  }
  // The read error is checked after the media type, so a wrong content type answers 415 even when
  // the body also failed to read.
  if (request.body_read_error) {
    return RouteFailure{Failure::kBodyRead, 400,
                        "Request body read error: " + *request.body_read_error};
  }
  auto decoded = decode_start_params(request.body);
  if (auto* error = std::get_if<StartParamsError>(&decoded)) {
    return RouteFailure{Failure::kBodyDeserialize, 400,
                        "Request body deserialize error: " + error->message};
  }
  return std::get<StartParams>(std::move(decoded));
}

ControlResponse run_route(RouteId id, const StartParams* params, ControlActions& actions) {
  switch (id) {
    case RouteId::kPing:
      return {200, kPlainUtf8, std::string(actions.allowed_digest())};
    case RouteId::kStart:
      // `params` is non-null only on this path; the other routes are run with nullptr.
      return {200, kPlainUtf8, actions.start_core(params->path, params->arg)};
    case RouteId::kStop:
      return {200, kPlainUtf8, actions.stop_core()};
    case RouteId::kLogs:
      return {200, kPlain, join_entries(actions.output_entries())};
  }
  // Reached only if `id` holds a value outside the four enumerators.
  return {500, kPlainUtf8, {}};
}

/// Not found counts only when nothing else failed, method not allowed only when no other kind
/// did; among the rest the higher status wins.
const RouteFailure& choose_failure(const std::vector<RouteFailure>& failures) {
  auto rank = [](const RouteFailure& f) {
    switch (f.kind) {
      case Failure::kNotFound:
        return 0u;
      case Failure::kMethodNotAllowed:
        return 1u;
      default:
        // Other kinds rank above both; for example, 415 ranks 417 and 400 ranks 402, so an
        // unsupported media type beats a body error.
        return 2u + f.status;
    }
  };
  // `failures` must be non-empty; when no route runs, it holds one entry for each of the four
  // routes.
  const RouteFailure* chosen = &failures.front();
  for (const RouteFailure& failure : failures) {
    // The strict comparison keeps the earliest of equally ranked failures.
    if (rank(failure) > rank(*chosen)) chosen = &failure;
  }
  return *chosen;
}

}  // namespace

ControlResponse handle_control_request(const ControlRequest& request, ControlActions& actions) {
  std::vector<RouteFailure> failures;
  for (const Route& route : kRoutes) {
    if (auto failure = match_method_and_path(route, request)) {
      failures.push_back(std::move(*failure));
      continue;
    }
    // Only the start route needs a body; the others run as soon as method and path match.
    if (route.id != RouteId::kStart) return run_route(route.id, nullptr, actions);
    StartOutcome outcome = check_start_body(request);
    if (auto* params = std::get_if<StartParams>(&outcome)) {
      return run_route(route.id, params, actions);
    }
    failures.push_back(std::get<RouteFailure>(std::move(outcome)));
  }
  // For example, "GET /start" records 404 for ping, 405 for start and stop, and 404 for logs, so
  // it answers 405 "HTTP method not allowed".
  const RouteFailure& failure = choose_failure(failures);
  return {failure.status, kPlainUtf8, failure.body};
}

}  // namespace norvale
