#pragma once

#include <cstddef>
#include <functional>
#include <optional>

#include "platform/pipe_read_end.h"

namespace norvale {

class OutputRing;

/// A source of bytes read like a pipe: the count read into the buffer, 0 at the end of the
/// stream, none on a read failure.
using ByteSource = std::function<std::optional<std::size_t>(char* buffer, std::size_t size)>;

/// Reads `source` through an 8192-byte buffer to the end of the stream and pushes each line into
/// `ring`: the line feed and one carriage return before it removed, ill-formed UTF-8 replaced, a
/// last line without a line feed kept. A read failure ends it silently, dropping an unfinished
/// line.
void capture_output_lines(const ByteSource& source, OutputRing& ring);

/// The body of a core's capture thread: `capture_output_lines` over the read end of its
/// standard-error pipe, which is closed on return.
void capture_core_output(PipeReadEnd read_end, OutputRing& ring);

}  // namespace norvale
