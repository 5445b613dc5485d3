/*
 * Checks that data_directory_path reads ProgramData on every call: unset or empty gives no
 * directory, and any other value gives the Norvale folder beneath it.
 */
#include <gtest/gtest.h>

#include "platform/environment.h"
#include "support/scoped_environment.h"
#include "watchdog/data_directory.h"

namespace norvale {
namespace {

TEST(DataDirectory, FollowsProgramDataReadAfreshEachTime) {
  {
    test::ScopedEnvironment unset("ProgramData", std::nullopt);
    EXPECT_EQ(data_directory_path(), std::nullopt);
  }
  {
    test::ScopedEnvironment empty("ProgramData", "");
    EXPECT_EQ(data_directory_path(), std::nullopt);
  }
  test::ScopedEnvironment set("ProgramData", "base");
  EXPECT_EQ(data_directory_path(), join_path("base", "Norvale"));
}

}  // namespace
}  // namespace norvale
