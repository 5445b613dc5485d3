// Lines per second that the helper's capture of a core's standard error sustains, against the
// same pipe read by `cat >/dev/null`.
//
// Ours: the flood writer is started with `launch_core`, exactly as the helper starts a core, and
// its standard-error pipe is read by `capture_core_output` on a thread of its own into an
// `OutputRing`; timed from the launch to the capture's end of stream, when the last line is in the
// ring. Peer: the same writer, its standard error piped into `cat`, whose output goes to
// /dev/null; timed from the spawn until both have exited. The two alternate, run by run, for each
// writer mode. A third row feeds the same bytes to `capture_output_lines` from memory, without a
// pipe or a second process: the capture's own cost per line.
//
// Usage: norvale-capture-throughput WRITER [lines, default 2000000] [runs per row, default 5]
//        [rows: any of unbuffered,buffered,memory, default all three]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core_process.h"
#include "platform/read_locked_file.h"
#include "service/core_output_capture.h"
#include "service/output_ring.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
  double seconds = 0;
  double reader_cpu_seconds = 0;  // user + system time of the reading side
};

double cpu_seconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::string expected_line(const char* kind, unsigned long long n) {
  return std::string("norvale demo core: flood ") + kind + " " + std::to_string(n) + "\n";
}

/// The writer started as the helper starts a core, captured into a fresh ring.
std::optional<Run> run_capture(const std::string& writer, const std::string& arg,
                               unsigned long long lines) {
  const std::optional<norvale::ReadLockedFile> image = norvale::ReadLockedFile::open(writer);
  if (!image) return std::nullopt;
  norvale::OutputRing ring;
  Run run;
  const auto started = Clock::now();
  norvale::CoreLaunchResult launched =
      norvale::launch_core(*image, {writer, arg, "\"" + writer + "\" \"" + arg + "\""});
  norvale::CoreLaunch* launch = launched.launch();
  if (launch == nullptr) return std::nullopt;
  std::thread capture([&ring, &run, read_end = std::move(launch->error_output)]() mutable {
    norvale::capture_core_output(std::move(read_end), ring);
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    run.reader_cpu_seconds = cpu_seconds(usage);
  });
  capture.join();
  run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  launch->process.wait();

  const std::vector<std::string> entries = ring.entries();
  if (entries.empty() || entries.back() != expected_line("done", lines) ||
      (entries.size() >= 2 && entries[entries.size() - 2] != expected_line("line", lines))) {
    std::fprintf(stderr, "the ring does not end with the writer's last lines\n");
    return std::nullopt;
  }
  return run;
}

/// The same writer with its standard error piped into `cat >/dev/null`.
std::optional<Run> run_cat(const std::string& writer, const std::string& arg) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  Run run;
  const auto started = Clock::now();

  posix_spawn_file_actions_t writer_actions;
  posix_spawn_file_actions_init(&writer_actions);
  posix_spawn_file_actions_adddup2(&writer_actions, pipe_fds[1], STDERR_FILENO);
  std::string writer_path = writer;
  std::string writer_arg = arg;
  char* writer_argv[] = {writer_path.data(), writer_arg.data(), nullptr};
  pid_t writer_pid = -1;
  const int writer_error =
      posix_spawn(&writer_pid, writer_path.c_str(), &writer_actions, nullptr, writer_argv, environ);
  posix_spawn_file_actions_destroy(&writer_actions);

  posix_spawn_file_actions_t cat_actions;
  posix_spawn_file_actions_init(&cat_actions);
  posix_spawn_file_actions_adddup2(&cat_actions, pipe_fds[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&cat_actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::string cat_path = "/bin/cat";
  char* cat_argv[] = {cat_path.data(), nullptr};
  pid_t cat_pid = -1;
  const int cat_error =
      posix_spawn(&cat_pid, cat_path.c_str(), &cat_actions, nullptr, cat_argv, environ);
  posix_spawn_file_actions_destroy(&cat_actions);

  close(pipe_fds[0]);
  close(pipe_fds[1]);
  int status = 0;
  bool ok = writer_error == 0 && cat_error == 0;
  rusage usage{};
  if (writer_error == 0) ok = waitpid(writer_pid, &status, 0) == writer_pid && status == 0 && ok;
  if (cat_error == 0) ok = wait4(cat_pid, &status, 0, &usage) == cat_pid && status == 0 && ok;
  run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  run.reader_cpu_seconds = cpu_seconds(usage);
  if (!ok) return std::nullopt;
  return run;
}

/// The writer's byte stream built in memory, to measure the capture without a pipe.
std::string flood_bytes(unsigned long long lines) {
  std::string bytes;
  bytes.reserve(lines * 40);
  for (unsigned long long n = 1; n <= lines; ++n) bytes += expected_line("line", n);
  bytes += expected_line("done", lines);
  return bytes;
}

Run run_from_memory(const std::string& bytes) {
  norvale::OutputRing ring;
  std::size_t offset = 0;
  const auto started = Clock::now();
  norvale::capture_output_lines(
      [&](char* buffer, std::size_t size) -> std::optional<std::size_t> {
        const std::size_t count = std::min(size, bytes.size() - offset);
        std::memcpy(buffer, bytes.data() + offset, count);
        offset += count;
        return count;
      },
      ring);
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  return {seconds, seconds};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Row {
  std::vector<double> seconds;
  std::vector<double> reader_cpu;
  void add(const Run& run) {
    seconds.push_back(run.seconds);
    reader_cpu.push_back(run.reader_cpu_seconds);
  }
};

void print_row(const char* mode, const char* reader, const Row& row, unsigned long long lines,
               std::size_t bytes, std::optional<double> peer_seconds) {
  const double seconds = median(row.seconds);
  std::printf("| %s | %s | %.1f | %.2f | %.1f | %.1f | %s |\n", mode, reader, seconds * 1000,
              static_cast<double>(lines + 1) / seconds / 1e6,
              static_cast<double>(bytes) / seconds / (1024.0 * 1024.0),
              median(row.reader_cpu) * 1000,
              peer_seconds ? std::to_string(*peer_seconds / seconds).substr(0, 5).c_str() : "");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s WRITER [lines] [runs]\n", argv[0]);
    return 2;
  }
  const std::string writer = argv[1];
  const unsigned long long lines = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 2000000;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
  const std::string rows = argc > 4 ? argv[4] : "unbuffered,buffered,memory";
  const auto wanted = [&rows](const std::string& row) {
    return ("," + rows + ",").find("," + row + ",") != std::string::npos;
  };
  if (lines < 2 || runs <= 0) {
    std::fprintf(stderr, "need at least 2 lines and 1 run\n");
    return 2;
  }
  const std::string bytes = flood_bytes(lines);

  std::printf("%llu lines + 1, %zu bytes, median of %d runs each\n\n", lines, bytes.size(), runs);
  std::printf(
      "| writer | reader | median ms | million lines/s | MiB/s | reader CPU ms | "
      "ratio to cat |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (const char* mode : {"unbuffered", "buffered"}) {
    if (!wanted(mode)) continue;
    const std::string arg = std::to_string(lines) + " " + mode;
    Row ours;
    Row peer;
    for (int i = 0; i < runs; ++i) {
      const std::optional<Run> captured = run_capture(writer, arg, lines);
      const std::optional<Run> catted = run_cat(writer, arg);
      if (!captured || !catted) {
        std::fprintf(stderr, "a %s run failed\n", mode);
        return 1;
      }
      ours.add(*captured);
      peer.add(*catted);
    }
    print_row(mode, "`capture_core_output`", ours, lines, bytes.size(), median(peer.seconds));
    print_row(mode, "`cat >/dev/null`", peer, lines, bytes.size(), std::nullopt);
  }
  if (wanted("memory")) {
    Row memory;
    for (int i = 0; i < runs; ++i) memory.add(run_from_memory(bytes));
    print_row("none (bytes in memory)", "`capture_output_lines`", memory, lines, bytes.size(),
              std::nullopt);
  }
  return 0;
}
