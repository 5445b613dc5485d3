// Delivers the pre-shutdown control to the helper's own control handler, wired to the product's
// pre-shutdown pass, in this process: Wine's control manager refuses to send that control, so this
// is how the pass runs against the prefix's real registry, lock file and marker. Prints
//   "answered {code} in {ms}ms stop={0|1}"
// with the handler's answer, the time it took and whether the stop signal fired. An optional
// argument is the ProgramData folder to use, the one the installed service sees.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "service/control_handler_state.h"
#include "service/service_control_handler.h"
#include "service/status_handle_slot.h"
#include "service/stop_signal.h"
#include "watchdog/watchdog_entry_points.h"

int wmain(int argc, wchar_t** argv) {
  using namespace norvale;
  if (argc > 1) SetEnvironmentVariableW(L"ProgramData", argv[1]);
  constexpr std::uint32_t kPreshutdown = 15;
  auto [sender, receiver] = make_stop_signal();
  ControlHandlerState state(std::make_shared<StatusHandleSlot>(), std::move(sender),
                            [] { return preshutdown_watchdog(); });
  const auto started = std::chrono::steady_clock::now();
  const std::uint32_t answer = handle_service_control(kPreshutdown, &state);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  std::printf("answered %lu in %lldms stop=%d\n", static_cast<unsigned long>(answer),
              static_cast<long long>(took.count()), receiver.stopped() ? 1 : 0);
  return 0;
}
