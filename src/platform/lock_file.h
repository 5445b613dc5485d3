#pragma once

#include <string>

namespace norvale {

/// What an exclusive open of a liveness lock file found.
enum class LockProbeResult {
  /// The file's attributes cannot be read (not found included).
  Absent,
  /// The file exists and could be opened exclusively: nobody holds it.
  Free,
  /// Another handle holds the file.
  Held,
  /// No data directory, or the open failed for another reason.
  Failed,
};

/// Tries to open the file exclusively for reading and writing and closes it at once. Never
/// creates, reads, writes or deletes the file. On Windows another open handle with any read,
/// write or delete access counts as held; elsewhere a `flock` taken on the file does. Keeps no
/// state; safe to call from any thread.
LockProbeResult probe_lock_file(const std::string& path);

}  // namespace norvale
