#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvale {

/// What the routes do; the product binds it to the core supervisor and the output ring, tests
/// to fakes. Called synchronously from inside a request.
class ControlActions {
 public:
  virtual ~ControlActions() = default;
  virtual std::string_view allowed_digest() = 0;
  virtual std::string start_core(const std::string& path, const std::string& arg) = 0;
  virtual std::string stop_core() = 0;
  virtual std::vector<std::string> output_entries() = 0;
};

/// One request as the routes see it; the socket code fills it from the HTTP message.
struct ControlRequest {
  std::string_view method;
  std::string_view target;
  std::optional<std::string_view> content_type;
  std::string_view body;
  /// Set when the body could not be read; only the start route looks at it.
  std::optional<std::string> body_read_error;
};

struct ControlResponse {
  unsigned status = 200;
  std::string_view content_type;
  std::string body;
};

inline constexpr std::string_view kPlainUtf8 = "text/plain; charset=utf-8";
inline constexpr std::string_view kPlain = "text/plain";

/// Matches the request against the four routes in order and runs the first that accepts;
/// otherwise answers the failure the route table calls for (405, 415 or 400).
ControlResponse handle_control_request(const ControlRequest& request, ControlActions& actions);

}  // namespace norvale
