#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norvale {

/// Cuts a byte stream, fed in pieces of any size, into lines: a line feed ends a line and is
/// removed, then one carriage return directly before it; any other carriage return stays.
class LineSplitter {
 public:
  /// Adds the next bytes of the stream and calls `on_line(std::string&&)` for each line they end.
  template <typename OnLine>
  void feed(std::string_view bytes, OnLine&& on_line) {
    for (std::size_t newline = bytes.find('\n'); newline != std::string_view::npos;
         newline = bytes.find('\n')) {
      pending_.append(bytes.substr(0, newline));
      if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
      std::string line;
      line.swap(pending_);
      on_line(std::move(line));
      bytes.remove_prefix(newline + 1);
    }
    pending_.append(bytes);
  }

  /// The end of the stream: the bytes after the last line feed as a last line, if there are any.
  /// Its carriage returns are kept, since no line feed ended it.
  std::optional<std::string> finish();

 private:
  std::string pending_;
};

}  // namespace norvale
