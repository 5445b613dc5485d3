/*
 * Test doubles for the watchdog. FakeResidueInputs answers every query from public fields the test
 * sets and appends each observe, disable and port probe to a list. RecordingLog keeps each
 * message, and run_to_completion drives one coroutine on its own io_context.
 */
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <string>
#include <utility>
#include <vector>

#include "watchdog/log_sink.h"
#include "watchdog/residue_inputs.h"

namespace norvale::test {

/// A world of one console user whose proxy points at the GUI's loopback listener, with every
/// answer settable by the test and every action recorded.
class FakeResidueInputs : public ResidueInputs {
 public:
  std::optional<std::string> console_user_sid() override { return sid; }
  LockProbeResult probe_gui_lock(const std::string&) override { return lock; }
  void observe(const std::string& observed_sid) override {
    observed.push_back(observed_sid);
    // Lets a test act at the moment of observation, for example by recording an observation then.
    if (on_observe) on_observe(observed_sid);
  }
  RegistryResult<InternetSettingsSnapshot> read_internet_settings(const std::string&) override {
    // A set read_error makes the read fail with that code instead of returning settings.
    if (read_error) return RegistryError{*read_error};
    return settings;
  }
  RegistryResult<void> disable_proxy(const std::string& disabled_sid) override {
    disabled.push_back(disabled_sid);
    // The call is recorded even when it fails; only a successful disable turns the stored proxy
    // off, so a later read sees it disabled.
    if (disable_error) return RegistryError{*disable_error};
    settings.proxy_enabled = false;
    return {};
  }
  boost::asio::awaitable<bool> probe_port(std::string host, std::uint16_t port) override {
    probes.emplace_back(std::move(host), port);
    co_return port_open;
  }
  bool core_still_running() override { return core_running; }
  void delete_marker() override { ++marker_deletions; }

  std::optional<std::string> sid = "S-1-5-21-1-2-3-1001";
  LockProbeResult lock = LockProbeResult::Free;
  InternetSettingsSnapshot settings{true, "127.0.0.1:7890", std::nullopt};
  std::optional<std::uint32_t> read_error;
  std::optional<std::uint32_t> disable_error;
  bool port_open = false;
  bool core_running = false;
  std::function<void(const std::string&)> on_observe;

  std::vector<std::string> observed;
  std::vector<std::string> disabled;
  std::vector<std::pair<std::string, std::uint16_t>> probes;
  int marker_deletions = 0;
};

/// Collects log messages.
class RecordingLog : public LogSink {
 public:
  void append(std::string_view message) override { lines.emplace_back(message); }
  std::vector<std::string> lines;
};

/// Runs a coroutine to completion on a private runtime and returns its result.
template <typename T>
T run_to_completion(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  auto result = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  // run() returns once the coroutine and the work it queued are done; get() then yields its value
  // or rethrows what it threw.
  io.run();
  return result.get();
}

}  // namespace norvale::test
