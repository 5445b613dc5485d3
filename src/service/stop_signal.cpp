/*
 * Implements a one-shot stop signal whose sender and receiver share one state, holding a mutex, a
 * fired flag and the waiting callbacks.
 */
#include "service/stop_signal.h"

#include <mutex>
#include <vector>

namespace norvale {

namespace detail {

struct StopSignalState {
  std::mutex mutex;
  bool fired = false;
  std::vector<std::function<void()>> callbacks;

  void fire() {
    std::vector<std::function<void()>> to_run;
    {
      std::lock_guard lock(mutex);
      if (fired) return;
      fired = true;
      // Swapping empties the list, so each callback runs once; they run after the lock is
      // released, so a callback may use the same signal without deadlocking.
      to_run.swap(callbacks);
    }
    for (auto& callback : to_run) callback();
  }
};

}  // namespace detail

StopSender::StopSender(std::shared_ptr<detail::StopSignalState> state) : state_(std::move(state)) {}

StopSender::~StopSender() {
  if (state_) state_->fire();
}

void StopSender::send() {
  if (state_) state_->fire();
}

StopReceiver::StopReceiver(std::shared_ptr<detail::StopSignalState> state)
    : state_(std::move(state)) {}

void StopReceiver::on_stop(std::function<void()> callback) const {
  {
    std::lock_guard lock(state_->mutex);
    // Testing fired under the mutex that fire takes means a callback is either queued before the
    // swap or run here, never lost.
    if (!state_->fired) {
      state_->callbacks.push_back(std::move(callback));
      return;
    }
  }
  callback();
}

bool StopReceiver::stopped() const {
  std::lock_guard lock(state_->mutex);
  return state_->fired;
}

std::pair<StopSender, StopReceiver> make_stop_signal() {
  auto state = std::make_shared<detail::StopSignalState>();
  return {StopSender(state), StopReceiver(state)};
}

}  // namespace norvale
