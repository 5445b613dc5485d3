/*
 * Tests how the core's command line is built. quote_command_line_argument must turn each argument
 * into text that splits back into exactly that one argument, and core_command_line must put the
 * path in quotes, then one blank, then the quoted argument.
 */
#include <gtest/gtest.h>

#include <string>

#include "service/core_command_line.h"

namespace norvale {
namespace {

TEST(CoreCommandLine, QuotesTheArgumentAsExactlyOneArgument) {
  struct Case {
    std::string arg;
    std::string quoted;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"with space", "\"with space\""},
      {"with\ttab", "\"with\ttab\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\"b", "a\\\"b"},
      {"C:\\dir\\", "C:\\dir\\"},
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
      {"two\\\\ \\\\", "\"two\\\\ \\\\\\\\\""},
      {"back\\\"quote", "back\\\\\\\"quote"},
      {"x \\\\\"y", "\"x \\\\\\\\\\\"y\""},
      {"no\\escape here", "\"no\\escape here\""},
      {"\\", "\\"},
      {"new\nline", "new\nline"},
      {"{\"json\": [1, 2]}", "\"{\\\"json\\\": [1, 2]}\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quote_command_line_argument(c.arg), c.quoted) << "argument [" << c.arg << "]";
  }
}

TEST(CoreCommandLine, PutsThePathInQuotesThenOneBlankThenTheArgument) {
  EXPECT_EQ(core_command_line("C:\\Program Files\\core.exe", "run -c x"),
            "\"C:\\Program Files\\core.exe\" \"run -c x\"");
  EXPECT_EQ(core_command_line("core.exe", ""), "\"core.exe\" \"\"");
}

}  // namespace
}  // namespace norvale
