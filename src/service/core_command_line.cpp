/*
 * Produces the Windows command line a core is launched with: the path goes in double quotes, and
 * the argument is escaped so the usual backslash-and-quote parsing reads it back as exactly one
 * argument.
 */
#include "service/core_command_line.h"

namespace norvale {

std::string quote_command_line_argument(std::string_view arg) {
  const bool quoted = arg.empty() || arg.find_first_of(" \t") != std::string_view::npos;
  std::string text;
  text.reserve(arg.size() + 2);
  if (quoted) text.push_back('"');
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count as escapes only in front of a double quote.
    text.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    text.push_back(c);
  }
  // Trailing backslashes are doubled only before the added closing quote, so `a b\` becomes `"a
  // b\\"`.
  text.append(quoted ? backslashes * 2 : backslashes, '\\');
  if (quoted) text.push_back('"');
  return text;
}

std::string core_command_line(std::string_view path, std::string_view arg) {
  std::string line;
  line.reserve(path.size() + arg.size() + 5);
  line.push_back('"');
  line.append(path);
  line.append("\" ");
  line.append(quote_command_line_argument(arg));
  return line;
}

}  // namespace norvale
