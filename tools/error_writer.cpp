// Test child: writes one fixed byte stream to standard error, unchanged by any text mode, then
// exits. The stream mixes line ends, an ill-formed UTF-8 line followed by good ones, a line
// much longer than any read buffer and a last line without a line feed.
#include <cstdio>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main() {
#ifdef _WIN32
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  std::string stream = "first\r\n";
  stream += "bad \xFF\xFE byte\n";
  stream += std::string(100000, 'x') + "\n";
  stream += "cr\r\r\n";
  stream += "\n";
  stream += "last without line feed";
  std::fwrite(stream.data(), 1, stream.size(), stderr);
  std::fflush(stderr);
  return 0;
}
