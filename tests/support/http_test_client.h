#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/verb.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace norvale::test {

/// A plain blocking HTTP/1.1 client on one loopback connection; failures throw.
class HttpTestClient {
 public:
  using Response = boost::beast::http::response<boost::beast::http::string_body>;

  explicit HttpTestClient(unsigned short port);

  /// Sends one request with Host 127.0.0.1 (and a Content-Length for POST) and reads its answer.
  Response request(boost::beast::http::verb method, std::string target, std::string body = {},
                   std::optional<std::string> content_type = std::nullopt);
  void send_raw(std::string_view bytes);
  Response read_response(bool head = false);
  /// Whether the server has closed the connection (reads end of stream).
  bool closed_by_server();

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

}  // namespace norvale::test
