/*
 * Tests run_service against a fake control manager: it registers a control handler, reports the
 * service running, runs the given ServiceWork and reports the stop. RunningService runs
 * run_service on a thread of its own. Meanwhile the test calls the registered handler through
 * FakeControlManager::control, as the control manager would, and compares the status reports and
 * the steps RecordedWork notes. RecordedWork's serve runs until the stop signal fires, so a stop
 * control leads to its drain and then to the final reports. run_preshutdown_pass is also tested
 * alone, for how its time limit ends a pass.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/service_control_handler.h"
#include "service/service_run.h"

namespace norvale {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The three reports as the control manager must receive them, field by field.
const ServiceStatus kRunning{0x10, 4, 0x101, 0, 0, 0, 0};
const ServiceStatus kStopPending{0x10, 3, 0, 0, 0, 0, 5000};
const ServiceStatus kStopped{0x10, 1, 0, 0, 0, 0, 0};

/// A control manager that records what the service does and lets the test call the registered
/// handler as the real one would.
class FakeControlManager final : public ServiceControlManager {
 public:
  // Makes registration return no handle, or makes every status report fail. A refused report is
  // still recorded first.
  bool refuse_registration = false;
  bool refuse_reports = false;

  // The name is stored before the refusal check, so it is known even when registration is refused.
  // The context is kept here for the handler calls.
  std::unique_ptr<ServiceStatusHandle> register_control_handler(
      std::string_view name, ServiceControlHandler handler,
      std::shared_ptr<void> context) override {
    std::lock_guard lock(mutex_);
    registered_name_ = std::string(name);
    if (refuse_registration) return nullptr;
    handler_ = handler;
    context_ = std::move(context);
    return std::make_unique<Handle>(*this);
  }

  /// Calls the registered handler, as the control manager does for a control.
  std::uint32_t control(std::uint32_t code) {
    std::unique_lock lock(mutex_);
    const auto handler = handler_;
    void* context = context_.get();
    // Unlocked before the call because the handler reports through Handle::set_status, which takes
    // this same non-recursive mutex. A preshutdown pass may also read reports() while the control
    // is still being answered.
    lock.unlock();
    return handler(code, context);
  }

  std::vector<ServiceStatus> reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  std::string registered_name() const {
    std::lock_guard lock(mutex_);
    return registered_name_;
  }
  bool registered() const {
    std::lock_guard lock(mutex_);
    return handler_ != nullptr;
  }

 private:
  // Holds a reference to its manager, which must outlive it. Each test declares the manager before
  // the RunningService whose destructor waits for run_service to end.
  class Handle final : public ServiceStatusHandle {
   public:
    explicit Handle(FakeControlManager& owner) : owner_(owner) {}
    bool set_status(const ServiceStatus& status) override {
      std::lock_guard lock(owner_.mutex_);
      owner_.reports_.push_back(status);
      return !owner_.refuse_reports;
    }

   private:
    FakeControlManager& owner_;
  };

  // Mutable so the const accessors can lock it. It guards every field below, since the service
  // thread and the test thread both use them.
  mutable std::mutex mutex_;
  std::string registered_name_;
  ServiceControlHandler handler_ = nullptr;
  std::shared_ptr<void> context_;
  std::vector<ServiceStatus> reports_;
};

/// Service work whose every step is recorded, with a server that serves nothing and completes
/// once the stop signal has fired (or fails to bind, when told to).
class RecordedWork {
 public:
  std::optional<BindFailure> bind_failure;

  // The four callables go in the order announce, periodic, preshutdown pass, serve. Each captures
  // this, so the RecordedWork must outlive the running service.
  ServiceWork work() {
    return ServiceWork{
        [this] { note("announce"); },
        [this] { return step("periodic"); },
        [this] { return step("preshutdown"); },
        [this](StopReceiver stop) { return serve(std::move(stop)); },
    };
  }

  asio::awaitable<void> step(std::string name) {
    note(std::move(name));
    co_return;
  }

  asio::awaitable<std::optional<BindFailure>> serve(StopReceiver stop) {
    note("serve");
    // A set bind_failure ends serve at once, before any wait on the stop.
    if (bind_failure) co_return bind_failure;
    // Polled: a cancel sent on the stop could come before the wait has begun.
    asio::steady_timer tick(co_await asio::this_coro::executor);
    while (!stop.stopped()) {
      tick.expires_after(5ms);
      co_await tick.async_wait(asio::use_awaitable);
    }
    note("drained");
    co_return std::nullopt;
  }

  void note(std::string step) {
    std::lock_guard lock(mutex_);
    steps_.push_back(std::move(step));
    // Notifies after each step so that wait_for rechecks its predicate.
    changed_.notify_all();
  }
  std::vector<std::string> steps() const {
    std::lock_guard lock(mutex_);
    return steps_;
  }
  bool wait_for(const std::string& step) {
    std::unique_lock lock(mutex_);
    // True once the step has been noted, even if that happened before the wait began; false after
    // 10 s without it.
    return changed_.wait_for(
        lock, 10s, [&] { return std::find(steps_.begin(), steps_.end(), step) != steps_.end(); });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> steps_;
};

/// The service main's part after the dispatcher: run_service on a thread of its own.
class RunningService {
 public:
  // launch::async forces a new thread. The work is moved into the lambda, while the manager is
  // held by reference.
  RunningService(FakeControlManager& manager, ServiceWork work)
      : done_(std::async(std::launch::async,
                         [&manager, work = std::move(work)] { run_service(manager, work); })) {}
  // Waits for run_service to return, so its thread never outlives the manager and work that the
  // test destroys after this object.
  ~RunningService() { done_.wait(); }
  bool finished_within(std::chrono::milliseconds limit) {
    return done_.wait_for(limit) == std::future_status::ready;
  }

 private:
  std::future<void> done_;
};

// A plain stop. Serve and the periodic pass both run after the announce, and only the running
// report is made while serving. Control 1 answers 0, then leads to stop-pending and stopped
// reports, with the drain as the last step and no preshutdown pass.
TEST(ServiceRun, ReportsRunningThenServesAndReportsStoppedAfterTheDrain) {
  FakeControlManager manager;
  RecordedWork recorded;
  RunningService service(manager, recorded.work());
  ASSERT_TRUE(recorded.wait_for("serve"));
  ASSERT_TRUE(recorded.wait_for("periodic"));
  EXPECT_EQ(manager.registered_name(), "NorvaleHelperService");
  EXPECT_EQ(manager.reports(), std::vector<ServiceStatus>{kRunning});
  auto steps = recorded.steps();
  ASSERT_GE(steps.size(), 2u);
  EXPECT_EQ(steps[0], "announce");
  // Still serving after 50 ms shows that nothing ends the service before a control arrives.
  EXPECT_FALSE(service.finished_within(50ms));

  EXPECT_EQ(manager.control(1), 0u);
  ASSERT_TRUE(service.finished_within(10s));
  EXPECT_EQ(manager.reports(), (std::vector<ServiceStatus>{kRunning, kStopPending, kStopped}));
  steps = recorded.steps();
  EXPECT_EQ(steps.back(), "drained");
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "preshutdown"), 0);
}

TEST(ServiceRun, HandlerAnswersEveryControlFromItsTable) {
  FakeControlManager manager;
  RecordedWork recorded;
  RunningService service(manager, recorded.work());
  ASSERT_TRUE(recorded.wait_for("serve"));

  // Controls the service does not handle: answered 120 and nothing happens. INTERROGATE is
  // answered without a report.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> answers = {
      {2, 120},   {3, 120},   {5, 120},   {6, 120}, {13, 120}, {14, 120},
      {128, 120}, {200, 120}, {255, 120}, {0, 120}, {4, 0},
  };
  for (const auto& [control, expected] : answers) {
    EXPECT_EQ(manager.control(control), expected) << "control " << control;
  }
  // After the whole table there is still only the running report, and the service keeps going.
  EXPECT_EQ(manager.reports(), std::vector<ServiceStatus>{kRunning});
  EXPECT_FALSE(service.finished_within(100ms));

  // A second stop finds the signal gone: it repeats the report and changes nothing else.
  EXPECT_EQ(manager.control(1), 0u);
  ASSERT_TRUE(service.finished_within(10s));
  EXPECT_EQ(manager.control(1), 0u);
  // Interrogate after the end still answers 0 and adds no report.
  EXPECT_EQ(manager.control(4), 0u);
  EXPECT_EQ(manager.reports(),
            (std::vector<ServiceStatus>{kRunning, kStopPending, kStopped, kStopPending}));
}

// Control 15 runs the preshutdown pass. The call returns only after the pass, which sees nothing
// but the running report, and the stop-pending and stopped reports and the drain all follow it.
TEST(ServiceRun, PreshutdownRunsThePassBeforeReportingAndStopping) {
  FakeControlManager manager;
  RecordedWork recorded;
  ServiceWork work = recorded.work();
  std::vector<ServiceStatus> reports_during_pass;
  work.preshutdown_pass = [&]() -> asio::awaitable<void> {
    // The pass waits on its own runtime like the real one may; the report comes after it.
    asio::steady_timer pause(co_await asio::this_coro::executor, 20ms);
    co_await pause.async_wait(asio::use_awaitable);
    reports_during_pass = manager.reports();
    recorded.note("preshutdown");
  };
  RunningService service(manager, std::move(work));
  ASSERT_TRUE(recorded.wait_for("serve"));

  EXPECT_EQ(manager.control(15), 0u);
  // control(15) has returned, so the pass has already stored this.
  EXPECT_EQ(reports_during_pass, std::vector<ServiceStatus>{kRunning});
  ASSERT_TRUE(service.finished_within(10s));
  EXPECT_EQ(manager.reports(), (std::vector<ServiceStatus>{kRunning, kStopPending, kStopped}));
  const auto steps = recorded.steps();
  const auto pass = std::find(steps.begin(), steps.end(), "preshutdown");
  const auto drained = std::find(steps.begin(), steps.end(), "drained");
  EXPECT_TRUE(pass < drained);
}

// A pass still waiting after about five seconds is ended at that wait. Control 15 returns after at
// least 4900 ms, the code after the wait never runs, and the service still reports stop-pending
// and stopped.
TEST(ServiceRun, PreshutdownPassIsEndedAtItsWaitAfterFiveSeconds) {
  FakeControlManager manager;
  RecordedWork recorded;
  ServiceWork work = recorded.work();
  std::atomic<bool> passed_the_wait{false};
  work.preshutdown_pass = [&]() -> asio::awaitable<void> {
    asio::steady_timer forever(co_await asio::this_coro::executor, 1h);
    co_await forever.async_wait(asio::use_awaitable);
    passed_the_wait = true;
  };
  RunningService service(manager, std::move(work));
  ASSERT_TRUE(recorded.wait_for("serve"));

  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(manager.control(15), 0u);
  const auto elapsed = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(elapsed, 4900ms);
  EXPECT_LT(elapsed, 30s);
  EXPECT_FALSE(passed_the_wait);
  ASSERT_TRUE(service.finished_within(10s));
  EXPECT_EQ(manager.reports(), (std::vector<ServiceStatus>{kRunning, kStopPending, kStopped}));
}

// With a 20 ms limit, a 200 ms blocking sleep is not cut short because it never waits, while the
// same sleep followed by an hour-long timer ends at the timer.
TEST(PreshutdownPass, LimitEndsThePassOnlyWhereItWaits) {
  // Busy past the limit without waiting: the pass runs to its end.
  bool finished = false;
  run_preshutdown_pass(
      [&]() -> asio::awaitable<void> {
        std::this_thread::sleep_for(200ms);
        finished = true;
        co_return;
      },
      20ms);
  EXPECT_TRUE(finished);

  // Busy past the limit, then waiting: ended at that wait.
  bool after_wait = false;
  const auto begin = std::chrono::steady_clock::now();
  run_preshutdown_pass(
      [&]() -> asio::awaitable<void> {
        std::this_thread::sleep_for(200ms);
        asio::steady_timer pause(co_await asio::this_coro::executor, 1h);
        co_await pause.async_wait(asio::use_awaitable);
        after_wait = true;
      },
      20ms);
  EXPECT_FALSE(after_wait);
  // Well under the hour, so the pass was ended at its wait rather than after it.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 30s);
}

// A bind failure from serve ends the service without a stop control. The failure text goes to
// standard error with a newline, and the reports are running followed by a stopped report, with no
// stop-pending between them.
TEST(ServiceRun, BindFailureIsWrittenAndReportedAsTheServiceExitCode) {
  FakeControlManager manager;
  RecordedWork recorded;
  recorded.bind_failure =
      BindFailure{"error binding to 127.0.0.1:47991: Address in use (os error 98)"};
  // Capture begins before the service thread starts, and the inner scope waits for that thread
  // before the capture is read.
  testing::internal::CaptureStderr();
  {
    RunningService service(manager, recorded.work());
    ASSERT_TRUE(service.finished_within(10s));
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "error binding to 127.0.0.1:47991: Address in use (os error 98)\n");
  // Differs from kStopped only in its fourth and fifth fields, 1066 and 1.
  const ServiceStatus stopped_with_port_unavailable{0x10, 1, 0, 1066, 1, 0, 0};
  EXPECT_EQ(manager.reports(),
            (std::vector<ServiceStatus>{kRunning, stopped_with_port_unavailable}));
}

// A refused registration ends the service before any report or work step. A refused running report
// ends it before the work starts, though the fake has already recorded that report.
TEST(ServiceRun, EndsQuietlyWhenRegistrationOrTheRunningReportIsRefused) {
  {
    FakeControlManager manager;
    manager.refuse_registration = true;
    RecordedWork recorded;
    RunningService service(manager, recorded.work());
    ASSERT_TRUE(service.finished_within(10s));
    EXPECT_TRUE(manager.reports().empty());
    EXPECT_TRUE(recorded.steps().empty());
  }
  {
    FakeControlManager manager;
    manager.refuse_reports = true;
    RecordedWork recorded;
    RunningService service(manager, recorded.work());
    ASSERT_TRUE(service.finished_within(10s));
    EXPECT_EQ(manager.reports(), std::vector<ServiceStatus>{kRunning});
    EXPECT_TRUE(recorded.steps().empty());
    // The handler stays registered and answers, though nothing is left to stop.
    EXPECT_EQ(manager.control(1), 0u);
  }
}

}  // namespace
}  // namespace norvale
