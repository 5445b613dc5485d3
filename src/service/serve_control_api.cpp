/*
 * Binds the control API to the loopback address and gives its routes an implementation that
 * forwards each action to the process-wide core supervisor and output ring. The actions object is
 * created once and shared by every call.
 */
#include "service/serve_control_api.h"

#include "service/control_routes.h"
#include "service/core_supervisor.h"
#include "service/output_ring.h"

namespace norvale {

namespace {

/// The routes' work done for real: the process-wide supervisor and ring.
class ProductControlActions final : public ControlActions {
 public:
  std::string_view allowed_digest() override { return core_supervisor().allowed_digest(); }
  std::string start_core(const std::string& path, const std::string& arg) override {
    return core_supervisor().start_core(path, arg);
  }
  std::string stop_core() override { return core_supervisor().stop_core(); }
  std::vector<std::string> output_entries() override { return norvale::output_entries(); }
};

}  // namespace

boost::asio::awaitable<std::optional<BindFailure>> serve_control_api(StopReceiver stop) {
  // Static, so the reference handed to serve_control_api_at stays valid for as long as the process
  // runs.
  static ProductControlActions actions;
  const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::address_v4::loopback(),
                                                kControlPort);
  co_return co_await serve_control_api_at(endpoint, actions, std::move(stop));
}

}  // namespace norvale
