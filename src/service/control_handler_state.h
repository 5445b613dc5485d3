#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "service/status_handle_slot.h"
#include "service/stop_signal.h"

namespace norvale {

/// The pass the pre-shutdown control runs before the service stops.
using PreshutdownPass = std::function<boost::asio::awaitable<void>()>;

/// What the control handler works with: registered as its context before the registration and
/// kept alive for as long as the control manager may call the handler.
struct ControlHandlerState {
  ControlHandlerState(std::shared_ptr<StatusHandleSlot> slot, StopSender sender,
                      PreshutdownPass pass)
      : status_handle(std::move(slot)),
        stop_sender(std::move(sender)),
        preshutdown_pass(std::move(pass)) {}

  /// Shared with the service run, which fills it.
  const std::shared_ptr<StatusHandleSlot> status_handle;
  /// Guards `stop_sender`; held only to take it and send, with no other lock taken meanwhile.
  std::mutex stop_mutex;
  /// Present until the first stop or pre-shutdown control takes it, so the signal goes once.
  std::optional<StopSender> stop_sender;
  const PreshutdownPass preshutdown_pass;
};

}  // namespace norvale
