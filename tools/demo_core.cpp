// A harmless stand-in for the proxy core: it announces itself and its one argument on standard
// error, then idles until it is ended. It reads no configuration and opens no file or socket.
#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char** argv) {
  std::fprintf(stderr, "norvale demo core: starting\n");
  std::fprintf(stderr, "norvale demo core: argument count %d\n", argc - 1);
  std::fprintf(stderr, "norvale demo core: argument [%s]\n", argc > 1 ? argv[1] : "");
  std::fprintf(stderr, "norvale demo core: running until ended\n");
  std::fflush(stderr);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
