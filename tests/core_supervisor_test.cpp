/*
 * Exercises CoreSupervisor through a Harness that allows exactly one program, identified by its
 * file digest, and shares an OutputRing into which the supervisor writes the core's error output
 * and its own failure messages. Tests start, restart, race and stop the core. They then compare
 * the supervisor's recorded process id with the child processes that appeared since the harness
 * was built, so a leftover or unreaped child shows up as an extra id. Every harness stops the core
 * and waits for its capture threads before the ring is destroyed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/environment.h"
#include "service/core_supervisor.h"
#include "service/file_digest.h"
#include "service/output_ring.h"
#include "support/child_processes.h"
#include "support/scoped_environment.h"
#include "support/tool_path.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;

/// Guards against a hang only; nothing here measures time.
constexpr auto kPatience = 60s;

// Polls condition every 10 ms and returns false only after kPatience has passed. The condition is
// checked before the deadline on each pass, so a condition that holds at the deadline still counts
// as met.
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

bool contains(const std::vector<std::string>& entries, const std::string& entry) {
  return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

// Builds the exact text start_core is expected to return for a program whose digest is not the
// allowed one. computed is empty for paths that cannot be digested, so the message then shows an
// empty hash.
std::string refusal(const std::string& computed, const std::string& allowed) {
  return "The SHA256 hash of the program requesting execution is: " + computed +
         ". The helper program only allows execution of applications with the SHA256 hash: " +
         allowed + ".";
}

/// A supervisor allowing the given program, with its own ring, that stops its core and lets its
/// capture threads finish before the ring goes.
struct Harness {
  // The allowed digest comes from the very program the harness runs, so start_core(path, ...)
  // passes the check. ring is declared before supervisor, so it is built first and destroyed last,
  // which keeps it alive while the destructor lets captures finish.
  explicit Harness(const std::string& program)
      : path(program), supervisor(file_digest_hex(program), ring) {}
  // Stops the core before waiting, because a running core keeps its error stream open and its
  // capture would not end.
  ~Harness() {
    supervisor.stop_core();
    EXPECT_TRUE(supervisor.wait_for_captures(kPatience));
  }

  // Lists the current child processes minus those already present when the harness was built, so
  // only processes this supervisor spawned remain.
  std::vector<std::uint32_t> new_children() const {
    std::vector<std::uint32_t> children = test::child_process_ids();
    std::erase_if(children, [this](std::uint32_t id) {
      return std::find(children_before.begin(), children_before.end(), id) != children_before.end();
    });
    return children;
  }

  /// Starts the program and waits until the demo core has said all it says before idling.
  void start_demo_core(const std::string& arg = "x") {
    // An empty return means the start succeeded; any other text is the error message.
    ASSERT_EQ(supervisor.start_core(path, arg), "");
    ASSERT_TRUE(eventually(
        [this] { return contains(ring.entries(), "norvale demo core: running until ended\n"); }));
  }

  // Declared first, so the snapshot is taken before the supervisor exists.
  const std::vector<std::uint32_t> children_before = test::child_process_ids();
  OutputRing ring;
  std::string path;
  CoreSupervisor supervisor;
};

// Before any start there is no id and nothing running. The single argument contains a space, and
// the ring shows it arrived as one argument.
TEST(CoreSupervisor, StartsTheAllowedCoreWithItsErrorOutputCaptured) {
  Harness h(test::tool_path("norvale-demo-core"));
  EXPECT_FALSE(h.supervisor.core_process_id());
  EXPECT_FALSE(h.supervisor.core_still_running());
  h.start_demo_core("hello world");
  ASSERT_TRUE(h.supervisor.core_process_id());
  // Exactly one new child exists, and it is the recorded core.
  EXPECT_EQ(h.new_children(), std::vector<std::uint32_t>{*h.supervisor.core_process_id()});
  EXPECT_TRUE(h.supervisor.core_still_running());
  const std::vector<std::string> entries = h.ring.entries();
  EXPECT_TRUE(contains(entries, "norvale demo core: argument count 1\n"));
  EXPECT_TRUE(contains(entries, "norvale demo core: argument [hello world]\n"));
}

// Each path must be refused with the digest computed for it, empty when none can be computed.
// Meanwhile the core already running keeps its id and keeps running.
TEST(CoreSupervisor, RefusesAnythingButTheAllowedDigestLeavingTheCoreAlone) {
  Harness h(test::tool_path("norvale-demo-core"));
  test::TemporaryDirectory directory;
  const std::string allowed = file_digest_hex(h.path);
  // A hex SHA-256 digest is 64 characters, which proves the allowed digest is not empty.
  ASSERT_EQ(allowed.size(), 64u);
  const std::string other = test::tool_path("norvale-arg-echo");
  h.start_demo_core();
  const auto running = h.supervisor.core_process_id();

  struct Case {
    std::string path;
    std::string computed;
  };
  const Case cases[] = {
      {"", ""},
      {join_path(directory.path(), "missing"), ""},
      {directory.path(), ""},
      {other, file_digest_hex(other)},
      // Cut at the NUL this would name the allowed core itself.
      {h.path + std::string(1, '\0') + "tail", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(h.supervisor.start_core(c.path, "x"), refusal(c.computed, allowed)) << c.path;
  }
  // The other tool does have a digest, so its refusal is a mismatch and not an unreadable file.
  EXPECT_EQ(file_digest_hex(other).size(), 64u);
  EXPECT_EQ(h.supervisor.core_process_id(), running);
  EXPECT_TRUE(h.supervisor.core_still_running());
}

// Starting again replaces the core: the old one must be ended and reaped before the new one
// starts, so only the new id remains among the children.
TEST(CoreSupervisor, RestartStopsAndWaitsForTheOldCoreFirst) {
  Harness h(test::tool_path("norvale-demo-core"));
  h.start_demo_core();
  const std::uint32_t old_core = *h.supervisor.core_process_id();
  ASSERT_EQ(h.supervisor.start_core(h.path, "again"), "");
  const std::uint32_t new_core = *h.supervisor.core_process_id();
  EXPECT_NE(new_core, old_core);
  // Also on POSIX, where an ended but unwaited child would still be listed.
  EXPECT_EQ(h.new_children(), std::vector<std::uint32_t>{new_core});
}

// Two threads call start_core at once, for three rounds. Both calls must succeed, and exactly one
// child may survive: the one the supervisor records.
TEST(CoreSupervisor, ConcurrentStartsLeaveExactlyOneCore) {
  Harness h(test::tool_path("norvale-demo-core"));
  for (int round = 0; round < 3; ++round) {
    std::string first;
    std::string second;
    std::thread other([&] { first = h.supervisor.start_core(h.path, "first"); });
    second = h.supervisor.start_core(h.path, "second");
    other.join();
    EXPECT_EQ(first, "");
    EXPECT_EQ(second, "");
    ASSERT_TRUE(h.supervisor.core_process_id());
    EXPECT_EQ(h.new_children(), std::vector<std::uint32_t>{*h.supervisor.core_process_id()});
  }
}

// stop_core returns empty text with no core, after ending one, and again when called a second
// time.
TEST(CoreSupervisor, StopEndsTheCoreAndIsHarmlessWithoutOne) {
  Harness h(test::tool_path("norvale-demo-core"));
  EXPECT_EQ(h.supervisor.stop_core(), "");
  h.start_demo_core();
  EXPECT_EQ(h.supervisor.stop_core(), "");
  EXPECT_FALSE(h.supervisor.core_process_id());
  EXPECT_FALSE(h.supervisor.core_still_running());
  EXPECT_TRUE(h.new_children().empty());
  EXPECT_TRUE(h.supervisor.wait_for_captures(kPatience)) << "a stopped core's capture ends";
  EXPECT_EQ(h.supervisor.stop_core(), "");
}

// The echo tool exits on its own, but the supervisor keeps its record until stop_core or
// core_still_running is called. The loop goes through each of these once, and each must clear the
// record and reap the child.
TEST(CoreSupervisor, CoreThatEndedByItselfIsStoppedOrFoundEnded) {
  Harness h(test::tool_path("norvale-arg-echo"));
  for (const bool probe : {false, true}) {
    ASSERT_EQ(h.supervisor.start_core(h.path, "x"), "");
    const std::uint32_t id = *h.supervisor.core_process_id();
    ASSERT_TRUE(eventually([id] { return test::child_has_ended(id); }));
    EXPECT_EQ(h.supervisor.core_process_id(), id) << "the record stays until someone looks";
    if (probe) {
      EXPECT_FALSE(h.supervisor.core_still_running());
    } else {
      EXPECT_EQ(h.supervisor.stop_core(), "");
    }
    EXPECT_FALSE(h.supervisor.core_process_id());
    EXPECT_TRUE(h.new_children().empty());
  }
}

// An argument with an embedded NUL cannot be passed to the core. The call ends the running core,
// returns the error and also pushes it into the ring with a trailing newline.
TEST(CoreSupervisor, NulInTheArgumentFailsAfterStoppingTheCore) {
  Harness h(test::tool_path("norvale-demo-core"));
  h.start_demo_core();
  const std::string text = "nul byte found in provided data";
  EXPECT_EQ(h.supervisor.start_core(h.path, std::string("a\0b", 3)), text);
  EXPECT_EQ(h.ring.entries().back(), text + "\n");
  EXPECT_FALSE(h.supervisor.core_process_id());
  EXPECT_TRUE(h.new_children().empty());
}

// The file's digest is the allowed one, because the harness is built from it, so start_core passes
// the check and fails at process creation. The returned text carries an OS error code in the form
// " (os error N)".
TEST(CoreSupervisor, CreationFailureIsReturnedAndPushedIntoTheRing) {
  test::TemporaryDirectory directory;
#ifdef _WIN32
  const std::string name = "not-a-program.exe";
#else
  const std::string name = "not-a-program";
#endif
  const std::string path = join_path(directory.path(), name);
  // Going through u8string makes the UTF-8 path open correctly on Windows as well.
  std::ofstream(std::filesystem::path(std::u8string(path.begin(), path.end())), std::ios::binary)
      << "not a program\n";
  Harness h(path);
  const std::string text = h.supervisor.start_core(path, "x");
  EXPECT_NE(text.find(" (os error "), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(")")) << text;
  ASSERT_FALSE(h.ring.entries().empty());
  EXPECT_EQ(h.ring.entries().back(), text + "\n");
  EXPECT_FALSE(h.supervisor.core_process_id());
  EXPECT_TRUE(h.new_children().empty());
}

// Each argument gets a fresh harness and must reach the echo tool as argc 1 with exactly that
// text. The list covers empty text, quotes, tabs and runs of backslashes before a quote or at the
// end, which Windows command-line quoting treats specially.
TEST(CoreSupervisor, CoreSeesExactlyOneArgumentEqualToArg) {
  const std::string args[] = {
      "plain",           "",
      "with space",      "with\ttab",
      "say \"hi\"",      "\"",
      "trailing\\",      "trailing space \\",
      "two \\\\",        "back\\\"quote",
      "\\\\\"",          "a\\b c\\d",
      "{\"a\": [1, 2]}", "--config=C:\\Program Files\\core\\",
  };
  for (const std::string& arg : args) {
    Harness h(test::tool_path("norvale-arg-echo"));
    ASSERT_EQ(h.supervisor.start_core(h.path, arg), "");
    // The echo tool exits after printing, so waiting for the captures ensures the ring holds all
    // of its output.
    ASSERT_TRUE(h.supervisor.wait_for_captures(kPatience));
    EXPECT_EQ(h.ring.entries(), (std::vector<std::string>{"argc=1\n", "[" + arg + "]\n"}))
        << "argument [" << arg << "]";
  }
}

// The ring keeps one newline-terminated entry per line. A very long line stays a single entry, a
// CR before the LF is kept, an empty line is its own entry, and a last line without a line feed
// still gets one.
TEST(CoreSupervisor, CapturesARealCoresErrorStreamToItsEnd) {
  Harness h(test::tool_path("norvale-error-writer"));
  ASSERT_EQ(h.supervisor.start_core(h.path, "x"), "");
  ASSERT_TRUE(h.supervisor.wait_for_captures(kPatience));
  const std::vector<std::string> expected = {
      "first\n",
      "bad \xEF\xBF\xBD\xEF\xBF\xBD byte\n",
      std::string(100000, 'x') + "\n",
      "cr\r\n",
      "\n",
      "last without line feed\n",
  };
  EXPECT_EQ(h.ring.entries(), expected);
}

}  // namespace
}  // namespace norvale
