#pragma once

#include <array>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace norvale {

/// The last lines of the core's error output, oldest first. Safe for concurrent use: one lock,
/// held for one push or one copy.
class OutputRing {
 public:
  static constexpr std::size_t kCapacity = 100;

  OutputRing();
  OutputRing(const OutputRing&) = delete;
  OutputRing& operator=(const OutputRing&) = delete;

  /// Appends the line plus a line feed; evicts the oldest entry when the ring is full.
  void push(std::string line);

  /// A copy of every entry, oldest first, each ending in its line feed.
  std::vector<std::string> entries() const;

 private:
  mutable std::mutex mutex_;
  // Fixed storage so that pushes never grow the ring; `first_` is the oldest entry.
  std::array<std::string, kCapacity> slots_;
  std::size_t first_ = 0;
  std::size_t size_ = 0;
};

/// The process-wide ring that the capture threads, the supervisor and the service start feed.
OutputRing& output_ring();

/// Pushes one line into the process-wide ring.
void push_output_line(std::string line);

/// The process-wide ring's entries, oldest first.
std::vector<std::string> output_entries();

}  // namespace norvale
