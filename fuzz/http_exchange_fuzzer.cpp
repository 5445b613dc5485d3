// Bytes a client sends on one connection, read by the control server's own request reading
// (read_control_request), one request after another while the connection stays open, each
// complete request answered by answer_control_request. Every answer, including the ones the
// reading gives itself, must be one of the documented statuses with its documented body.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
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
#include "service/read_control_request.h"
#include "service/start_params.h"
#include "support/fake_control_actions.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// The fake's start answer; check_answer treats a 200 that comes with one new entry in
// actions.starts as a start and then requires exactly this body.
constexpr std::string_view kStartAnswer = "answer of the fake start";

/// The far end of a connection whose client has sent everything and closed its side; what the
/// server writes to it is kept.
class ClosedStream {
 public:
  using executor_type = asio::any_io_executor;

  explicit ClosedStream(executor_type executor) : executor_(std::move(executor)) {}
  executor_type get_executor() const { return executor_; }

  // Every read ends at once with end of stream and no bytes, so the request reader only ever sees
  // what LLVMFuzzerTestOneInput put into the buffer; once that runs out, the connection ends.
  template <class Buffers, class Token>
  auto async_read_some(const Buffers&, Token&& token) {
    return complete(std::forward<Token>(token), asio::error::eof, 0);
  }
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    // Each write takes the whole buffer sequence and reports every byte as written, so a write
    // never comes back short. The bytes go on the end of `written` for exchange to inspect.
    const std::size_t size = asio::buffer_size(buffers);
    const std::size_t start = written.size();
    written.resize(start + size);
    asio::buffer_copy(asio::buffer(written.data() + start, size), buffers);
    return complete(std::forward<Token>(token), {}, size);
  }

  std::string written;

 private:
  template <class Token>
  auto complete(Token&& token, boost::system::error_code ec, std::size_t size) {
    // The handler is posted through its associated executor instead of being called inline. It
    // therefore runs from io.run(), as with a real socket, and a chain of reads and writes does
    // not nest calls on the stack.
    return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this, ec, size](auto handler) {
          auto executor = asio::get_associated_executor(handler, executor_);
          asio::post(executor, [handler = std::move(handler), ec, size]() mutable {
            std::move(handler)(ec, size);
          });
        },
        token);
  }

  executor_type executor_;
};

using norvale::fuzz::expect;

// Separates the entries with "\n". The fake's entries "first line\n" and "second line\n" give
// "first line\n\nsecond line\n", which is the body the log route must return.
std::string joined(const std::vector<std::string>& entries) {
  std::string body;
  for (std::size_t i = 0; i < entries.size(); ++i) body += (i > 0 ? "\n" : "") + entries[i];
  return body;
}

// Works out from the start and stop counts taken before the request which action the request
// caused, then checks the status and body against that action and the method.
void check_answer(const norvale::HttpRequest& request,
                  const std::optional<std::string>& body_read_error,
                  const norvale::ControlResponse& response,
                  norvale::test::FakeControlActions& actions, std::size_t starts_before,
                  int stops_before) {
  const std::string_view method(request.method_string().data(), request.method_string().size());
  const std::string& body = response.body;
  // A request may cause at most one new start or one new stop, and never both; one_new_start and
  // one_new_stop later choose among the 200 answers.
  const bool one_new_start = actions.starts.size() == starts_before + 1;
  const bool one_new_stop = actions.stops == stops_before + 1;
  expect(actions.starts.size() == starts_before || one_new_start, "several starts for a request");
  expect(actions.stops == stops_before || one_new_stop, "several stops for a request");
  expect(!(one_new_start && one_new_stop), "a start and a stop for one request");
  // Any method other than GET or POST must be refused before routing, with 403 for host or origin
  // or 405 for the method.
  if (method != "GET" && method != "POST") {
    expect(response.status == 403 || response.status == 405, "a method no route has answered",
           std::to_string(response.status));
  }

  const bool plain_utf8 = response.content_type == norvale::kPlainUtf8;
  // Four kinds of 200 are told apart in this order: a new start, a new stop, a body equal to the
  // fake's digest (ping), and otherwise the joined log entries.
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
      // A read-error body must repeat the reader's own body_read_error. Any other 400 must carry
      // the decoder's message for the same body, in the "at line N column M" form.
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

/// The interim answer a request that expects to continue gets before its body is read.
std::string continue_answer(unsigned version) {
  // The version is major times ten plus minor, so 11 gives "HTTP/1.1 100 Continue\r\n\r\n".
  return "HTTP/" + std::to_string(version / 10) + "." + std::to_string(version % 10) +
         " 100 Continue\r\n\r\n";
}

/// The server's loop for one connection, with the reads ending where the input ends.
asio::awaitable<void> exchange(ClosedStream& stream, beast::flat_buffer& buffer,
                               norvale::test::FakeControlActions& actions) {
  using End = norvale::ControlRequestRead::End;
  // Each pass takes one request from the bytes still buffered, using a fresh parser. `written` is
  // cleared so the check below sees only what was written while this request was being read.
  while (buffer.size() > 0) {
    norvale::HttpRequestParser parser;
    stream.written.clear();
    const norvale::ControlRequestRead read =
        co_await norvale::read_control_request(stream, buffer, parser);
    // kGone means the input ended without a complete request. kRefused carries the reader's own
    // answer, which must be one of its two documented refusals, and the connection then ends.
    if (read.end == End::kGone) break;
    if (read.end == End::kRefused) {
      expect((read.status == 413 && read.body == "Request body too large") ||
                 (read.status == 400 && read.body == "Bad Request"),
             "refusal while reading", std::to_string(read.status));
      break;
    }
    const norvale::HttpRequest& request = parser.get();
    const bool expects_continue = beast::iequals(request[http::field::expect], "100-continue");
    // While a request is read, the only bytes allowed out are the interim 100 Continue for a
    // request that asked for it, in the request's own HTTP version.
    expect(stream.written.empty() ||
               (expects_continue && stream.written == continue_answer(request.version())),
           "written while reading a request", stream.written);
    const std::size_t starts_before = actions.starts.size();
    const int stops_before = actions.stops;
    const norvale::ControlResponse response = norvale::answer_control_request(
        request, read.body_read_error, actions, norvale::kControlPort);
    check_answer(request, read.body_read_error, response, actions, starts_before, stops_before);
    // The server stops reading after a request that does not keep the connection alive, or one
    // whose body could not be read.
    if (!request.keep_alive() || read.body_read_error) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Shared by every input. restart() below is needed because run() leaves the context stopped once
  // it runs out of work.
  static asio::io_context io;
  norvale::test::FakeControlActions actions;
  actions.start_answer = kStartAnswer;
  actions.entries = {"first line\n", "second line\n"};

  ClosedStream stream(io.get_executor());
  beast::flat_buffer buffer;
  {
    // The whole input goes into the buffer up front; ClosedStream adds nothing more.
    auto input = buffer.prepare(size);
    if (size > 0) std::memcpy(input.data(), data, size);
    buffer.commit(size);
  }

  bool finished = false;
  // An exception from the exchange is rethrown out of io.run() so the fuzzer reports it.
  // `finished` shows that the coroutine ran to its end rather than staying suspended when run()
  // ran out of work.
  asio::co_spawn(io, exchange(stream, buffer, actions), [&finished](std::exception_ptr error) {
    if (error) std::rethrow_exception(error);
    finished = true;
  });
  io.restart();
  io.run();
  expect(finished, "the exchange did not finish");
  return 0;
}
