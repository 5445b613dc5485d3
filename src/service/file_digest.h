#pragma once

#include <string>

namespace norvale {

class ReadLockedFile;

/// SHA-256 of the file at `path` as 64 lowercase hexadecimal characters, read in 4096-byte chunks
/// while others may read but not change it; the empty text when it cannot be opened or read.
std::string file_digest_hex(const std::string& path);

/// The same for a file already open, read from its current position to its end; the empty text
/// when a read fails.
std::string file_digest_hex(ReadLockedFile& file);

}  // namespace norvale
