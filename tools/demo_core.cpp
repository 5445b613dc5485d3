// A harmless stand-in for the proxy core: it announces itself and its one argument on standard
// error, then idles until it is ended. It reads no configuration and opens no file or socket.
//
// With the argument "flood {lines per second} {seconds}" it first writes that many numbered
// lines at that pace ("norvale demo core: flood line {n}", n from 1), then "norvale demo core:
// flood done {count}", then idles: a core with a very talkative error output, for load tests.
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

void flood(long lines_per_second, long seconds) {
  using Clock = std::chrono::steady_clock;
  const long total = lines_per_second * seconds;
  const auto begin = Clock::now();
  long written = 0;
  while (written < total) {
    // Catch up with the pace the clock allows, then yield a moment.
    const auto elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
    long due = static_cast<long>(elapsed * static_cast<double>(lines_per_second)) + 1;
    if (due > total) due = total;
    // Standard error is unbuffered: each line reaches the pipe in one write.
    while (written < due) std::fprintf(stderr, "norvale demo core: flood line %ld\n", ++written);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::fprintf(stderr, "norvale demo core: flood done %ld\n", written);
}

}  // namespace

int main(int argc, char** argv) {
  std::fprintf(stderr, "norvale demo core: starting\n");
  std::fprintf(stderr, "norvale demo core: argument count %d\n", argc - 1);
  std::fprintf(stderr, "norvale demo core: argument [%s]\n", argc > 1 ? argv[1] : "");
  long lines_per_second = 0;
  long seconds = 0;
  if (argc > 1 && std::sscanf(argv[1], "flood %ld %ld", &lines_per_second, &seconds) == 2 &&
      lines_per_second > 0 && seconds > 0) {
    flood(lines_per_second, seconds);
  }
  std::fprintf(stderr, "norvale demo core: running until ended\n");
  std::fflush(stderr);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
