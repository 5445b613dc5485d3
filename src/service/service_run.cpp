/*
 * Runs the service from the dispatcher to the stopped report. run_process_entry hands the main
 * thread to the dispatcher, which calls service_main. run_service builds a multi-threaded runtime
 * and blocks on service_run. service_run registers the control handler, fills the status slot,
 * reports running, starts the work and awaits the server until the stop signal ends it.
 */
#include "service/service_run.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <exception>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "platform/standard_error.h"
#include "platform/system_error.h"
#include "service/output_ring.h"
#include "service/serve_control_api.h"
#include "service/service_control_handler.h"
#include "service/service_status.h"
#include "watchdog/watchdog_entry_points.h"

namespace norvale {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kStartupMarker = "[helper] startup marker ZX_HELPER_PORT=47991";

unsigned runtime_thread_count() {
  const unsigned processors = std::thread::hardware_concurrency();
  // hardware_concurrency returns 0 when it cannot tell, so one thread is the floor.
  return processors == 0 ? 1 : processors;
}

}  // namespace

ServiceWork product_service_work() {
  return ServiceWork{
      [] { push_output_line(std::string(kStartupMarker)); },
      [] { return periodic_watchdog(); },
      [] { return preshutdown_watchdog(); },
      [](StopReceiver stop) { return serve_control_api(std::move(stop)); },
  };
}

asio::awaitable<void> service_run(ServiceControlManager& manager, ServiceWork work) {
  auto [sender, receiver] = make_stop_signal();
  auto slot = std::make_shared<StatusHandleSlot>();
  auto state =
      std::make_shared<ControlHandlerState>(slot, std::move(sender), work.preshutdown_pass);

  auto handle = manager.register_control_handler(kServiceName, &handle_service_control, state);
  if (!handle) co_return;
  // The control handler reports stop pending only once the slot is filled; a stop arriving before
  // this still sends the signal, without a report.
  slot->fill(std::move(handle));
  ServiceStatusHandle& status = *slot->get();
  if (!status.set_status(running_status())) co_return;

  if (work.announce_start) work.announce_start();
  if (work.periodic_task) {
    asio::co_spawn(co_await asio::this_coro::executor, work.periodic_task(), asio::detached);
  }

  ServiceExit exit;
  // serve returns after the stop signal, or at once on a bind failure; an empty result means an
  // orderly stop reported with NO_ERROR.
  if (auto failure = co_await work.serve(std::move(receiver))) {
    write_standard_error(failure->message + "\n");
    // Without its control server the service has no reason to run; the exit code tells an
    // administrator why it stopped.
    exit = service_specific_exit(ServiceSpecificExit::kControlPortUnavailable);
  }
  status.set_status(stopped_status(exit));
}

void run_service(ServiceControlManager& manager, ServiceWork work) {
  std::optional<asio::io_context> runtime;
  std::vector<std::thread> workers;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keep_running;
  const auto discard_runtime = [&] {
    runtime->stop();
    for (auto& worker : workers) worker.join();
    runtime.reset();
  };
  try {
    const unsigned threads = runtime_thread_count();
    runtime.emplace(static_cast<int>(threads));
    // The work guard keeps run() in the worker threads from returning while no work is queued yet.
    keep_running.emplace(runtime->get_executor());
    for (unsigned i = 0; i < threads; ++i) workers.emplace_back([&runtime] { runtime->run(); });
  } catch (const std::exception&) {
    if (runtime) discard_runtime();
    return;
  }

  auto finished = std::make_shared<std::promise<void>>();
  std::future<void> done = finished->get_future();
  asio::co_spawn(*runtime, service_run(manager, std::move(work)),
                 [finished](std::exception_ptr) { finished->set_value(); });
  // Blocks the service-main thread until the completion handler sets the promise, which it does
  // whether service_run returned or threw.
  done.wait();
  keep_running.reset();
  // Stopping the context abandons tasks such as the detached periodic task; joining before reset
  // keeps any worker from running on a destroyed context.
  discard_runtime();
}

void service_main(std::vector<std::string> arguments) {
  const std::vector<std::string> unused = std::move(arguments);
  run_service(service_control_manager(), product_service_work());
}

int run_process_entry() {
  if (auto error = run_service_dispatcher(kServiceName, &service_main)) {
    write_standard_error("Error: " + system_error_text(*error) + "\n");
    return 1;
  }
  return 0;
}

}  // namespace norvale
