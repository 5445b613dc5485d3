// A stand-in for the Windows service control manager, so that the same service main, service run
// and control handler run natively: it starts the one service at once, turns signals into
// controls delivered on the dispatcher's thread, and records every status report.
#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/service_host.h"
#include "platform/service_host_stand_in.h"
#include "platform/standard_error.h"

namespace norvale {

namespace {

constexpr std::uint32_t kControlStop = 1;
constexpr std::uint32_t kControlPreshutdown = 15;
constexpr std::uint32_t kStateStopped = 1;
constexpr std::uint32_t kAcceptStop = 0x1;
constexpr std::uint32_t kAcceptPreshutdown = 0x100;

/// Wakes the signal thread when the dispatcher is done; ignored otherwise.
constexpr int kWakeSignal = SIGUSR2;

/// The stand-in's bookkeeping for the one service of the process.
class StandIn final : public ServiceControlManager {
 public:
  std::unique_ptr<ServiceStatusHandle> register_control_handler(
      std::string_view /*name*/, ServiceControlHandler handler,
      std::shared_ptr<void> context) override;

  void report(const ServiceStatus& status) {
    std::lock_guard lock(mutex_);
    reports_.push_back(status);
    accepted_ = status.controls_accepted;
    if (status.current_state == kStateStopped) stopped_ = true;
    changed_.notify_all();
  }

  std::vector<ServiceStatus> reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }

  void begin() {
    std::lock_guard lock(mutex_);
    handler_ = nullptr;
    context_.reset();
    reports_.clear();
    controls_.clear();
    accepted_ = 0;
    stopped_ = false;
    main_returned_ = false;
    quitting_ = false;
  }

  void queue_control(std::uint32_t control) {
    std::lock_guard lock(mutex_);
    controls_.push_back(control);
    changed_.notify_all();
  }

  void service_main_returned() {
    std::lock_guard lock(mutex_);
    main_returned_ = true;
    changed_.notify_all();
  }

  /// Delivers queued controls on the calling thread until the service has stopped or its main
  /// has returned.
  void deliver_controls() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return !controls_.empty() || stopped_ || main_returned_; });
      if (controls_.empty()) return;
      const std::uint32_t control = controls_.front();
      controls_.pop_front();
      const std::uint32_t needed = control == kControlStop ? kAcceptStop : kAcceptPreshutdown;
      if (handler_ == nullptr || (accepted_ & needed) == 0) {
        // As the real control manager does, a control the service does not accept now is refused.
        write_standard_error("service host: control " + std::to_string(control) +
                             " not accepted now\n");
        continue;
      }
      const ServiceControlHandler handler = handler_;
      void* const context = context_.get();
      lock.unlock();
      handler(control, context);
      lock.lock();
    }
  }

  bool quitting() const {
    std::lock_guard lock(mutex_);
    return quitting_;
  }

  void set_quitting() {
    std::lock_guard lock(mutex_);
    quitting_ = true;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  ServiceControlHandler handler_ = nullptr;
  std::shared_ptr<void> context_;
  std::vector<ServiceStatus> reports_;
  std::deque<std::uint32_t> controls_;
  std::uint32_t accepted_ = 0;
  bool stopped_ = false;
  bool main_returned_ = false;
  bool quitting_ = false;
};

StandIn& stand_in() {
  // Never destroyed: the handler's context it keeps may still be in use while the process exits.
  static StandIn* const instance = new StandIn();
  return *instance;
}

class StandInStatusHandle final : public ServiceStatusHandle {
 public:
  bool set_status(const ServiceStatus& status) override {
    stand_in().report(status);
    return true;
  }
};

std::unique_ptr<ServiceStatusHandle> StandIn::register_control_handler(
    std::string_view /*name*/, ServiceControlHandler handler, std::shared_ptr<void> context) {
  std::lock_guard lock(mutex_);
  handler_ = handler;
  context_ = std::move(context);
  return std::make_unique<StandInStatusHandle>();
}

sigset_t control_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGUSR1);
  sigaddset(&signals, kWakeSignal);
  return signals;
}

void wait_for_signals(const sigset_t& signals) {
  for (;;) {
    int received = 0;
    if (sigwait(&signals, &received) != 0) continue;
    if (received == kWakeSignal) {
      if (stand_in().quitting()) return;
    } else if (received == SIGUSR1) {
      stand_in().queue_control(kControlPreshutdown);
    } else {
      stand_in().queue_control(kControlStop);
    }
  }
}

}  // namespace

ServiceControlManager& service_control_manager() {
  return stand_in();
}

std::vector<ServiceStatus> stand_in_service_reports() {
  return stand_in().reports();
}

std::optional<std::uint32_t> run_service_dispatcher(std::string_view name,
                                                    ServiceMainFunction service_main) {
  StandIn& manager = stand_in();
  manager.begin();

  // Blocked here before any thread starts, so every thread inherits the mask and the signals
  // reach only the thread that waits for them.
  const sigset_t signals = control_signals();
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &signals, &previous);

  std::thread signal_thread(wait_for_signals, signals);
  std::thread service_thread(
      [service_main, arguments = std::vector<std::string>{std::string(name)}] {
        service_main(arguments);
        stand_in().service_main_returned();
      });

  manager.deliver_controls();
  service_thread.join();

  manager.set_quitting();
  pthread_kill(signal_thread.native_handle(), kWakeSignal);
  signal_thread.join();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return std::nullopt;
}

}  // namespace norvale
