#include "support/running_server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

namespace norvale::test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

RunningServer::RunningServer(ControlActions& actions) {
  auto [sender, receiver] = make_stop_signal();
  stop_.emplace(std::move(sender));
  std::promise<unsigned short> bound;
  done_ = asio::co_spawn(
      io_,
      serve_control_api_at(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0), actions, receiver,
                           [&bound](unsigned short port) { bound.set_value(port); }),
      asio::use_future);
  for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  port_ = bound.get_future().get();
}

RunningServer::~RunningServer() {
  stop();
  done_.wait();
  for (auto& thread : threads_) thread.join();
}

void RunningServer::stop() {
  stop_->send();
}

bool RunningServer::finished_within(std::chrono::milliseconds limit) {
  return done_.wait_for(limit) == std::future_status::ready;
}

}  // namespace norvale::test
