#pragma once

#include <atomic>
#include <memory>

#include "platform/service_host.h"

namespace norvale {

/// A write-once slot for the status handle that the handler registration gave. The service run
/// fills it once; the control handler reads it from another thread and reports only once it is
/// filled. The handle lives as long as the slot.
class StatusHandleSlot {
 public:
  StatusHandleSlot() = default;
  StatusHandleSlot(const StatusHandleSlot&) = delete;
  StatusHandleSlot& operator=(const StatusHandleSlot&) = delete;

  /// Stores `handle` unless the slot was filled before; false (and `handle` dropped) then.
  bool fill(std::unique_ptr<ServiceStatusHandle> handle);

  /// The stored handle; null while the slot is empty.
  ServiceStatusHandle* get() const { return published_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> claimed_{false};
  std::unique_ptr<ServiceStatusHandle> handle_;
  // Set only after `handle_` is in place, so a reader never sees a half-written slot.
  std::atomic<ServiceStatusHandle*> published_{nullptr};
};

}  // namespace norvale
