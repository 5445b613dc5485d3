/*
 * Computes a file's SHA-256 by streaming it through Sha256 in fixed chunks and writes the result
 * as lowercase hex; a failed read, update or finish yields the empty text rather than a digest of
 * part of the file.
 */
#include "service/file_digest.h"

#include <array>
#include <optional>

#include "platform/read_locked_file.h"
#include "platform/sha256.h"

namespace norvale {

namespace {

constexpr std::size_t kChunkSize = 4096;

std::string to_hex(const Sha256::Digest& digest) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(digest.size() * 2);
  for (const std::uint8_t byte : digest) {
    // High nibble first, two characters per byte, so byte 0xA7 becomes "a7".
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

}  // namespace

std::string file_digest_hex(ReadLockedFile& file) {
  Sha256 hash;
  std::array<char, kChunkSize> chunk;
  for (;;) {
    const std::optional<std::size_t> count = file.read(chunk.data(), chunk.size());
    if (!count) return {};
    if (*count == 0) break;
    if (!hash.update(chunk.data(), *count)) return {};
  }
  const std::optional<Sha256::Digest> digest = hash.finish();
  return digest ? to_hex(*digest) : std::string();
}

std::string file_digest_hex(const std::string& path) {
  std::optional<ReadLockedFile> file = ReadLockedFile::open(path);
  // A file that cannot be opened gives the same empty text as a failed read.
  return file ? file_digest_hex(*file) : std::string();
}

}  // namespace norvale
