/*
 * A blocking HTTP/1.1 client over one loopback TCP connection made in the constructor. request
 * writes a message and then reads its answer through read_response. send_raw writes bytes
 * unchanged, so a test can send malformed input and then read or check for a close. buffer_ keeps
 * bytes read past one response for the next read.
 */
#include "support/http_test_client.h"

#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

namespace norvale::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

HttpTestClient::HttpTestClient(unsigned short port) : socket_(io_) {
  socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
}

HttpTestClient::Response HttpTestClient::request(http::verb method, std::string target,
                                                 std::string body,
                                                 std::optional<std::string> content_type) {
  http::request<http::string_body> req{method, target, 11};
  req.set(http::field::host, "127.0.0.1");
  if (content_type) req.set(http::field::content_type, *content_type);
  // A POST always gets prepared, so the server sees a Content-Length even when its body is empty.
  if (!body.empty() || method == http::verb::post) {
    req.body() = std::move(body);
    req.prepare_payload();
  }
  http::write(socket_, req);
  return read_response(method == http::verb::head);
}

void HttpTestClient::send_raw(std::string_view bytes) {
  asio::write(socket_, asio::buffer(bytes));
}

HttpTestClient::Response HttpTestClient::read_response(bool head) {
  http::response_parser<http::string_body> parser;
  // An answer to HEAD announces a body that is never sent, so the parser must not wait for it.
  parser.skip(head);
  http::read(socket_, buffer_, parser);
  return parser.release();
}

bool HttpTestClient::closed_by_server() {
  beast::error_code ec;
  char byte;
  socket_.read_some(asio::buffer(&byte, 1), ec);
  return ec == asio::error::eof || ec == asio::error::connection_reset;
}

}  // namespace norvale::test
