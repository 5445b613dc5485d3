#include "support/running_server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <exception>
#include <stdexcept>
#include <string>

namespace norvale::test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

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
  std::future<unsigned short> port = bound.get_future();
  if (port.wait_for(30s) != std::future_status::ready) {
    // Never listened: say why, after the runtime's threads have finished.
    const std::string reason = describe_early_end();
    io_.stop();
    for (auto& thread : threads_) thread.join();
    threads_.clear();
    throw std::runtime_error("the server did not start listening: " + reason);
  }
  port_ = port.get();
}

RunningServer::~RunningServer() {
  stop();
  done_.wait();
  for (auto& thread : threads_) thread.join();
}

std::string RunningServer::describe_early_end() {
  // A coroutine still running after the wait has neither bound nor failed.
  if (done_.wait_for(0s) != std::future_status::ready) return "still not bound";
  try {
    // get() rethrows anything the served coroutine threw, which the catch turns into its message.
    const std::optional<BindFailure> failure = done_.get();
    return failure ? failure->message : "served and returned";
  } catch (const std::exception& error) {
    return error.what();
  }
}

void RunningServer::stop() {
  stop_->send();
}

bool RunningServer::finished_within(std::chrono::milliseconds limit) {
  return done_.wait_for(limit) == std::future_status::ready;
}

}  // namespace norvale::test
