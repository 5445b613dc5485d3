/*
 * Only the first non-null fill wins the exchange, and the pointer is published after the handle is
 * stored.
 */
#include "service/status_handle_slot.h"

namespace norvale {

bool StatusHandleSlot::fill(std::unique_ptr<ServiceStatusHandle> handle) {
  if (!handle || claimed_.exchange(true, std::memory_order_acq_rel)) return false;
  handle_ = std::move(handle);
  published_.store(handle_.get(), std::memory_order_release);
  return true;
}

}  // namespace norvale
