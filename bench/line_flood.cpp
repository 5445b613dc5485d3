// A stand-in core for the capture benchmark: writes numbered lines "norvale demo core: flood line
// {n}" to standard error as fast as it can, then "norvale demo core: flood done {count}".
//
// Its one argument is "{count} {unbuffered|buffered}" (one string, as the helper passes a core's
// argument): unbuffered makes one write per line, as a core that logs through an unbuffered
// standard error does; buffered gathers lines into 64 KiB writes.
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kLinePrefix = "norvale demo core: flood line ";
constexpr std::string_view kDonePrefix = "norvale demo core: flood done ";
constexpr std::size_t kBufferSize = 64 * 1024;

bool write_all(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(STDERR_FILENO, data, size);
    if (written < 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

/// Appends "{prefix}{n}\n" at `out`, returning the end.
char* format_line(char* out, std::string_view prefix, unsigned long long n) {
  std::memcpy(out, prefix.data(), prefix.size());
  out += prefix.size();
  out = std::to_chars(out, out + 20, n).ptr;
  *out++ = '\n';
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long long count = 0;
  char mode[16] = {};
  if (argc != 2 || std::sscanf(argv[1], "%llu %15s", &count, mode) != 2 ||
      (std::strcmp(mode, "unbuffered") != 0 && std::strcmp(mode, "buffered") != 0)) {
    std::fprintf(stdout, "usage: %s \"{count} {unbuffered|buffered}\"\n", argv[0]);
    return 2;
  }
  const bool buffered = std::strcmp(mode, "buffered") == 0;

  std::vector<char> buffer(kBufferSize);
  char* const begin = buffer.data();
  char* end = begin;
  constexpr std::size_t kLongestLine = 64;
  for (unsigned long long n = 1; n <= count; ++n) {
    end = format_line(end, kLinePrefix, n);
    if (!buffered || end - begin > static_cast<std::ptrdiff_t>(kBufferSize - kLongestLine)) {
      if (!write_all(begin, static_cast<std::size_t>(end - begin))) return 1;
      end = begin;
    }
  }
  end = format_line(end, kDonePrefix, count);
  return write_all(begin, static_cast<std::size_t>(end - begin)) ? 0 : 1;
}
