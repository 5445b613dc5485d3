// Prints the digest of each file named on the command line as the helper computes it before a
// launch, so that scripts can time it against other SHA-256 tools on the same file.
#include <cstdio>
#include <string>

#include "service/file_digest.h"

int main(int argc, char** argv) {
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string digest = norvale::file_digest_hex(argv[i]);
    if (digest.empty()) status = 1;
    std::printf("%s  %s\n", digest.c_str(), argv[i]);
  }
  return status;
}
