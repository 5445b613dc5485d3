#include "service/core_output_capture.h"

#include <array>
#include <string>

#include "service/line_splitter.h"
#include "service/output_ring.h"
#include "service/utf8_lossy.h"

namespace norvale {

namespace {

constexpr std::size_t kReadBufferSize = 8192;

}  // namespace

void capture_output_lines(const ByteSource& source, OutputRing& ring) {
  std::array<char, kReadBufferSize> buffer;
  LineSplitter splitter;
  for (;;) {
    const std::optional<std::size_t> count = source(buffer.data(), buffer.size());
    if (!count) return;
    if (*count == 0) break;
    // A line that is not valid UTF-8 is kept, repaired, rather than ending the capture: the core
    // goes on writing and its later lines matter.
    splitter.feed(std::string_view(buffer.data(), *count),
                  [&ring](std::string line) { ring.push(decode_utf8_lossy(std::move(line))); });
  }
  if (std::optional<std::string> last = splitter.finish()) {
    ring.push(decode_utf8_lossy(std::move(*last)));
  }
}

void capture_core_output(PipeReadEnd read_end, OutputRing& ring) {
  capture_output_lines(
      [&read_end](char* buffer, std::size_t size) { return read_end.read(buffer, size); }, ring);
}

}  // namespace norvale
