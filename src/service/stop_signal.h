#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace norvale {

namespace detail {
struct StopSignalState;
}

/// Sending side of a one-shot stop signal. Sending twice is harmless; destroying the sender
/// without sending fires the signal too, so a receiver never waits on a sender that is gone.
class StopSender {
 public:
  explicit StopSender(std::shared_ptr<detail::StopSignalState> state);
  StopSender(StopSender&&) noexcept = default;
  StopSender& operator=(StopSender&&) noexcept = default;
  ~StopSender();

  void send();

 private:
  std::shared_ptr<detail::StopSignalState> state_;
};

/// Receiving side: runs a callback once when the signal fires, on the sending thread (or at
/// once, on the calling thread, when it has fired already). Safe to use from any thread.
class StopReceiver {
 public:
  explicit StopReceiver(std::shared_ptr<detail::StopSignalState> state);

  void on_stop(std::function<void()> callback) const;
  bool stopped() const;

 private:
  std::shared_ptr<detail::StopSignalState> state_;
};

std::pair<StopSender, StopReceiver> make_stop_signal();

}  // namespace norvale
