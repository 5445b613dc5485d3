#include "service/core_supervisor.h"

#include <condition_variable>
#include <system_error>
#include <thread>
#include <utility>

#include "allowed_core_digest.h"
#include "platform/read_locked_file.h"
#include "platform/system_error.h"
#include "service/core_command_line.h"
#include "service/core_output_capture.h"
#include "service/file_digest.h"
#include "service/output_ring.h"

namespace norvale {

namespace {

constexpr std::string_view kNulInArgument = "nul byte found in provided data";

std::string refusal_text(std::string_view computed, std::string_view allowed) {
  std::string text = "The SHA256 hash of the program requesting execution is: ";
  text.append(computed);
  text.append(". The helper program only allows execution of applications with the SHA256 hash: ");
  text.append(allowed);
  text.push_back('.');
  return text;
}

}  // namespace

/// How many capture threads are still running; shared with them so that it outlives the
/// supervisor if they do.
class CoreSupervisor::CaptureCount {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++running_;
  }
  void remove() {
    std::lock_guard lock(mutex_);
    --running_;
    if (running_ == 0) idle_.notify_all();
  }
  bool wait_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, limit, [this] { return running_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t running_ = 0;
};

CoreSupervisor::CoreSupervisor(std::string allowed_digest, OutputRing& ring)
    : allowed_digest_(std::move(allowed_digest)),
      ring_(ring),
      captures_(std::make_shared<CaptureCount>()) {}

// The record goes with its handles; the core itself, if running, goes on running.
CoreSupervisor::~CoreSupervisor() = default;

std::string CoreSupervisor::start_core(const std::string& path, const std::string& arg) {
  // Hashed before the lock: a slow read holds up no other caller. The file stays open, shared
  // for reading only, until the process exists, so what runs is what was hashed.
  std::optional<ReadLockedFile> image = ReadLockedFile::open(path);
  const std::string digest = image ? file_digest_hex(*image) : std::string();
  if (!image || digest.empty() || digest != allowed_digest_) {
    return refusal_text(digest, allowed_digest_);
  }

  std::lock_guard lock(slot_.mutex);
  stop_locked();
  std::string failure;
  if (arg.find('\0') != std::string::npos) {
    failure = kNulInArgument;
  } else {
    CoreLaunchResult result =
        launch_core(*image, CoreCommand{path, arg, core_command_line(path, arg)});
    image.reset();
    if (CoreLaunch* launch = result.launch()) {
      slot_.process.emplace(std::move(launch->process));
      start_capture(std::move(launch->error_output));
      return {};
    }
    failure = system_error_text(result.error_code());
  }
  image.reset();
  ring_.push(failure);
  return failure;
}

std::string CoreSupervisor::stop_core() {
  std::lock_guard lock(slot_.mutex);
  stop_locked();
  return {};
}

bool CoreSupervisor::core_still_running() {
  std::lock_guard lock(slot_.mutex);
  if (!slot_.process) return false;
  if (!slot_.process->has_exited()) return true;
  slot_.process.reset();
  return false;
}

std::string_view CoreSupervisor::allowed_digest() const {
  return allowed_digest_;
}

std::optional<std::uint32_t> CoreSupervisor::core_process_id() {
  std::lock_guard lock(slot_.mutex);
  if (!slot_.process) return std::nullopt;
  return slot_.process->id();
}

bool CoreSupervisor::wait_for_captures(std::chrono::milliseconds limit) {
  return captures_->wait_idle(limit);
}

void CoreSupervisor::stop_locked() {
  if (!slot_.process) return;
  CoreProcess process = std::move(*slot_.process);
  slot_.process.reset();
  process.terminate();
  process.wait();
}

void CoreSupervisor::start_capture(PipeReadEnd read_end) {
  captures_->add();
  try {
    std::thread([read_end = std::move(read_end), &ring = ring_, captures = captures_]() mutable {
      capture_core_output(std::move(read_end), ring);
      captures->remove();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to read with: the read end closes with the lambda, and the core's writes to its
    // standard error fail from then on rather than filling a pipe nobody drains.
    captures_->remove();
  }
}

CoreSupervisor& core_supervisor() {
  // Never destroyed: its capture threads and a running core may outlive main.
  static CoreSupervisor* const supervisor =
      new CoreSupervisor(std::string(allowed_core_digest()), output_ring());
  return *supervisor;
}

}  // namespace norvale
