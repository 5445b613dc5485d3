#pragma once

#include <chrono>
#include <cstdint>

#include "service/control_handler_state.h"

namespace norvale {

/// How long the pre-shutdown pass may run before it is ended at its next wait.
inline constexpr std::chrono::milliseconds kPreshutdownPassLimit{5000};

/// The control handler registered for the service; `context` is its `ControlHandlerState`.
/// Answers stop, pre-shutdown and interrogate with NO_ERROR and every other control with
/// ERROR_CALL_NOT_IMPLEMENTED. Runs on the thread the control manager calls it on and never waits
/// for the service to finish stopping.
std::uint32_t handle_service_control(std::uint32_t control, void* context);

/// Runs `pass` on a private single-threaded runtime, blocking the calling thread until the pass
/// completes or `limit` has run out, whichever is first. The limit ends the pass only where it
/// waits (for a timer or for input or output); a pass busy without waiting runs on. Does nothing
/// when the runtime cannot be created.
void run_preshutdown_pass(const PreshutdownPass& pass,
                          std::chrono::milliseconds limit = kPreshutdownPassLimit);

}  // namespace norvale
