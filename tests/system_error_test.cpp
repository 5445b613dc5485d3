/*
 * Checks that system error text ends with the code as " (os error N)" with no space or newline
 * before it. Also checks that join_path puts exactly one separator between two parts, whether or
 * not the first already ends with one.
 */
#include <gtest/gtest.h>

#include "platform/environment.h"
#include "platform/system_error.h"

namespace norvale {
namespace {

TEST(SystemErrorText, EndsWithTheCodeAndHasNoTrailingSpace) {
  const std::string text = system_error_text(2);
  ASSERT_GT(text.size(), std::string(" (os error 2)").size());
  EXPECT_TRUE(text.ends_with(" (os error 2)")) << text;
  const char before = text[text.size() - std::string(" (os error 2)").size() - 1];
  EXPECT_NE(before, ' ');
  EXPECT_NE(before, '\n');
}

TEST(JoinPath, PutsOneSeparatorBetweenComponents) {
  const std::string sep(1, kPathSeparator);
  EXPECT_EQ(join_path("a", "b"), "a" + sep + "b");
  EXPECT_EQ(join_path("a" + sep, "b"), "a" + sep + "b");
}

}  // namespace
}  // namespace norvale
