#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace norvale {

/// The largest request body the control server reads.
inline constexpr std::size_t kControlBodyLimit = 1024 * 1024;

using HttpRequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

/// How reading one request off a connection ended.
struct ControlRequestRead {
  enum class End {
    kRequest,  ///< a whole request to answer, with `body_read_error` when its body was malformed
    kRefused,  ///< the server answers `status` and `body` itself, then closes the connection
    kGone,     ///< the client went away, went silent or was cut off: close without an answer
  };

  End end = End::kGone;
  std::optional<std::string> body_read_error;
  unsigned status = 0;
  std::string_view body;
  /// The HTTP version and HEAD-ness the refusal is written with.
  unsigned version = 11;
  bool head = false;
};

/// The server's own answer to a request it will not read further.
inline ControlRequestRead refused_control_request(unsigned status, std::string_view body,
                                                  unsigned version = 11, bool head = false) {
  ControlRequestRead read;
  read.end = ControlRequestRead::End::kRefused;
  read.status = status;
  read.body = body;
  read.version = version;
  read.head = head;
  return read;
}

/// A fault in the message itself, as opposed to the client going away part-way.
inline bool is_http_parse_error(const boost::beast::error_code& ec) {
  namespace http = boost::beast::http;
  return ec.category() == http::make_error_code(http::error::bad_method).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

/// Reads one request into `parser` (fresh) from `stream`, starting with the bytes already in
/// `buffer`, the way the control server does: a body over the limit is refused with 413 and a
/// malformed header with 400 before any body is read; a client that expects 100-continue gets it
/// before its body is read; a malformed body is left for the routes to report. Bytes past the
/// request stay in `buffer` for the next one.
template <class Stream>
boost::asio::awaitable<ControlRequestRead> read_control_request(Stream& stream,
                                                                boost::beast::flat_buffer& buffer,
                                                                HttpRequestParser& parser) {
  namespace http = boost::beast::http;
  using End = ControlRequestRead::End;
  constexpr auto use_tuple = boost::asio::as_tuple(boost::asio::use_awaitable);
  constexpr std::string_view kTooLarge = "Request body too large";

  parser.body_limit(kControlBodyLimit);
  auto [header_ec, header_bytes] =
      co_await http::async_read_header(stream, buffer, parser, use_tuple);
  if (header_ec == http::error::body_limit) co_return refused_control_request(413, kTooLarge);
  if (header_ec) {
    if (!is_http_parse_error(header_ec)) co_return ControlRequestRead{};
    co_return refused_control_request(400, "Bad Request");
  }

  ControlRequestRead read;
  read.end = End::kRequest;
  if (parser.is_done()) co_return read;
  const unsigned version = parser.get().version();
  if (boost::beast::iequals(parser.get()[http::field::expect], "100-continue")) {
    http::response<http::empty_body> proceed{http::status::continue_, version};
    auto [ec, n] = co_await http::async_write(stream, proceed, use_tuple);
    if (ec) co_return ControlRequestRead{};
  }
  auto [body_ec, body_bytes] = co_await http::async_read(stream, buffer, parser, use_tuple);
  if (body_ec == http::error::body_limit) {
    co_return refused_control_request(413, kTooLarge, version,
                                      parser.get().method() == http::verb::head);
  }
  if (body_ec) {
    if (!is_http_parse_error(body_ec)) co_return ControlRequestRead{};
    read.body_read_error = body_ec.message();
  }
  co_return read;
}

}  // namespace norvale
