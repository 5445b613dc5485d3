// Bytes a client sends on one connection, read as the control server reads them: Beast's request
// parser with the server's 1 MiB body limit, one request after another while the connection
// stays open, each complete request answered by answer_control_request. Every answer must be
// one of the documented statuses with its documented body.

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "error_text_form.h"
#include "fuzz_check.h"
#include "service/control_exchange.h"
#include "service/control_server.h"
#include "service/start_params.h"
#include "support/fake_control_actions.h"

namespace {

namespace beast = boost::beast;
namespace http = beast::http;

constexpr std::size_t kBodyLimit = 1024 * 1024;
constexpr std::string_view kStartAnswer = "answer of the fake start";

/// The far end of a connection whose client has sent everything and closed its side.
class ClosedStream {
 public:
  using executor_type = boost::asio::any_io_executor;

  template <class Buffers>
  std::size_t read_some(const Buffers&, boost::system::error_code& ec) {
    ec = boost::asio::error::eof;
    return 0;
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    boost::system::error_code ec;
    read_some(buffers, ec);
    throw boost::system::system_error(ec);
  }
};

using norvale::fuzz::expect;

/// As the server decides: a fault in the message itself, not the client going away.
bool is_parse_error(const beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_method).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

std::string joined(const std::vector<std::string>& entries) {
  std::string body;
  for (std::size_t i = 0; i < entries.size(); ++i) body += (i > 0 ? "\n" : "") + entries[i];
  return body;
}

void check_answer(const norvale::HttpRequest& request,
                  const std::optional<std::string>& body_read_error,
                  const norvale::ControlResponse& response,
                  norvale::test::FakeControlActions& actions, std::size_t starts_before,
                  int stops_before) {
  const std::string_view method(request.method_string().data(), request.method_string().size());
  const std::string& body = response.body;
  const bool one_new_start = actions.starts.size() == starts_before + 1;
  const bool one_new_stop = actions.stops == stops_before + 1;
  expect(actions.starts.size() == starts_before || one_new_start, "several starts for a request");
  expect(actions.stops == stops_before || one_new_stop, "several stops for a request");
  expect(!(one_new_start && one_new_stop), "a start and a stop for one request");
  if (method != "GET" && method != "POST") {
    expect(response.status == 403 || response.status == 405, "a method no route has answered",
           std::to_string(response.status));
  }

  const bool plain_utf8 = response.content_type == norvale::kPlainUtf8;
  switch (response.status) {
    case 200:
      if (one_new_start) {
        expect(method == "POST" && plain_utf8 && body == kStartAnswer, "start answer", body);
        const auto decoded = norvale::decode_start_params(request.body());
        const auto* params = std::get_if<norvale::StartParams>(&decoded);
        expect(params != nullptr, "started with a body the decoder refuses", request.body());
        expect(
            actions.starts.back() == std::pair<std::string, std::string>(params->path, params->arg),
            "started with other parameters than the body holds", request.body());
      } else if (one_new_stop) {
        expect(method == "POST" && plain_utf8 && body.empty(), "stop answer", body);
      } else if (body == actions.digest) {
        expect(method == "GET" && plain_utf8, "ping answer");
      } else {
        expect(method == "GET" && response.content_type == norvale::kPlain &&
                   body == joined(actions.entries),
               "an answer of 200 that no route gives", body);
      }
      break;
    case 400: {
      expect(method == "POST" && plain_utf8, "400 outside the start route");
      constexpr std::string_view kRead = "Request body read error: ";
      constexpr std::string_view kDeserialize = "Request body deserialize error: ";
      if (body.starts_with(kRead)) {
        expect(body_read_error && body.substr(kRead.size()) == *body_read_error,
               "read error without a read failure", body);
      } else {
        expect(body.starts_with(kDeserialize), "400 body", body);
        const std::string message = body.substr(kDeserialize.size());
        expect(norvale::fuzz::has_error_text_form(message), "deserialize message form", message);
        const auto decoded = norvale::decode_start_params(request.body());
        const auto* error = std::get_if<norvale::StartParamsError>(&decoded);
        expect(error != nullptr && error->message == message,
               "deserialize message differs from the decoder's", message);
      }
      break;
    }
    case 403:
      expect(plain_utf8 && (body == "Forbidden: the request's host is not allowed" ||
                            body == "Forbidden: the request's origin is not allowed"),
             "403 body", body);
      break;
    case 405:
      expect(plain_utf8 && body == "HTTP method not allowed", "405 body", body);
      break;
    case 415:
      expect(
          method == "POST" && plain_utf8 && body == "The request's content-type is not supported",
          "415 body", body);
      break;
    default:
      expect(false, "undocumented status", std::to_string(response.status));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  norvale::test::FakeControlActions actions;
  actions.start_answer = kStartAnswer;
  actions.entries = {"first line\n", "second line\n"};

  ClosedStream stream;
  beast::flat_buffer buffer;
  {
    auto input = buffer.prepare(size);
    if (size > 0) std::memcpy(input.data(), data, size);
    buffer.commit(size);
  }

  // The server's loop for one connection, with the reads ending where the input ends.
  while (buffer.size() > 0) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(kBodyLimit);
    beast::error_code ec;
    http::read_header(stream, buffer, parser, ec);
    if (ec) {
      // 413 or 400 from the server itself, then the connection closes; or the client went away.
      expect(ec == http::error::body_limit || is_parse_error(ec) ||
                 ec == http::error::end_of_stream || ec == http::error::partial_message,
             "header read error", ec.message());
      break;
    }
    std::optional<std::string> body_read_error;
    if (!parser.is_done()) {
      http::read(stream, buffer, parser, ec);
      if (ec == http::error::body_limit) break;
      if (ec) {
        if (!is_parse_error(ec)) break;
        body_read_error = ec.message();
      }
    }
    const norvale::HttpRequest& request = parser.get();
    const std::size_t starts_before = actions.starts.size();
    const int stops_before = actions.stops;
    const norvale::ControlResponse response =
        norvale::answer_control_request(request, body_read_error, actions, norvale::kControlPort);
    check_answer(request, body_read_error, response, actions, starts_before, stops_before);
    if (!request.keep_alive() || body_read_error) break;
  }
  return 0;
}
