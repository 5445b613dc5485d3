/*
 * Answers service control requests. Stop and pre-shutdown both report stop pending and fire the
 * stop signal once. Pre-shutdown first runs its pass on a short-lived private runtime, bounded by
 * a time limit. The state they share is the status slot, which may still be empty, and the stop
 * sender guarded by its mutex.
 */
#include "service/service_control_handler.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <optional>

#include "service/service_status.h"

namespace norvale {

namespace asio = boost::asio;

namespace {

void stop_procedure(ControlHandlerState& state) {
  if (ServiceStatusHandle* handle = state.status_handle->get()) {
    handle->set_status(stop_pending_status());  // a refused report changes nothing here
  }
  // The mutex makes taking and sending the sender happen once, even when stop and pre-shutdown
  // arrive on different threads; a later call finds it empty and does nothing.
  std::lock_guard lock(state.stop_mutex);
  if (state.stop_sender) {
    // Moving out and resetting leaves the optional empty, so exactly one caller sends; the moved
    // sender fires again when destroyed, which the signal ignores.
    std::optional<StopSender> sender = std::move(state.stop_sender);
    state.stop_sender.reset();
    sender->send();
  }
}

asio::awaitable<void> pass_under_limit(const PreshutdownPass& pass,
                                       std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer deadline(co_await asio::this_coro::executor, limit);
  // Whichever ends first cancels the other; the pass sees that only at a wait.
  co_await (pass() || deadline.async_wait(asio::use_awaitable));
}

}  // namespace

void run_preshutdown_pass(const PreshutdownPass& pass, std::chrono::milliseconds limit) {
  std::optional<asio::io_context> runtime;
  try {
    runtime.emplace(1);
  } catch (const std::exception&) {
    return;
  }
  try {
    asio::co_spawn(*runtime, pass_under_limit(pass, limit), [](std::exception_ptr) {});
    runtime->run();
  } catch (const std::exception&) {
    // The pass has no result; a failure inside it ends it like the limit would.
  }
}

std::uint32_t handle_service_control(std::uint32_t control, void* context) {
  auto& state = *static_cast<ControlHandlerState*>(context);
  switch (control) {
    case kServiceControlStop:
      stop_procedure(state);
      return kNoError;
    case kServiceControlPreshutdown:
      // The pass blocks this thread for up to its limit before the stop is sent.
      if (state.preshutdown_pass) run_preshutdown_pass(state.preshutdown_pass);
      stop_procedure(state);
      return kNoError;
    case kServiceControlInterrogate:
      return kNoError;
    default:
      return kErrorCallNotImplemented;
  }
}

}  // namespace norvale
