// Test child: reports on standard error how many arguments it received and each of them,
// bracketed, one per line, then exits. Used to check how the supervisor passes its argument.
#include <cstdio>

int main(int argc, char** argv) {
  std::fprintf(stderr, "argc=%d\n", argc - 1);
  for (int i = 1; i < argc; ++i) std::fprintf(stderr, "[%s]\n", argv[i]);
  return 0;
}
