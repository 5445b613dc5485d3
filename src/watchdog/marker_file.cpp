#include "watchdog/marker_file.h"

#include <array>
#include <filesystem>
#include <fstream>

#include "watchdog/utf8.h"

namespace norvale {

std::optional<std::string> read_marker_text(const std::string& path) {
  try {
    // Built from UTF-8 explicitly so that non-ASCII folders work on Windows too.
    const std::filesystem::path file(std::u8string(path.begin(), path.end()));
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text;
    std::array<char, 4096> buffer;
    while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
      text.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad() || !in.eof()) return std::nullopt;
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
  } catch (...) {
    // A stream or path failure is an unreadable marker like any other.
    return std::nullopt;
  }
}

}  // namespace norvale
