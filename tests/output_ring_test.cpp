/*
 * Tests OutputRing, which keeps only the most recent kCapacity lines, each stored with one line
 * feed added, and the process-wide ring reached through output_ring, push_output_line and
 * output_entries.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "service/output_ring.h"

namespace norvale {
namespace {

TEST(OutputRing, KeepsTheLastHundredLinesOldestFirst) {
  OutputRing ring;
  EXPECT_TRUE(ring.entries().empty());
  for (int i = 0; i < 101; ++i) ring.push("line " + std::to_string(i));
  const std::vector<std::string> entries = ring.entries();
  ASSERT_EQ(entries.size(), OutputRing::kCapacity);
  EXPECT_EQ(entries.front(), "line 1\n");
  EXPECT_EQ(entries.back(), "line 100\n");
  EXPECT_EQ(ring.entries(), entries) << "reading must not change the ring";

  for (int i = 101; i < 250; ++i) ring.push("line " + std::to_string(i));
  const std::vector<std::string> wrapped = ring.entries();
  ASSERT_EQ(wrapped.size(), OutputRing::kCapacity);
  for (std::size_t i = 0; i < wrapped.size(); ++i) {
    EXPECT_EQ(wrapped[i], "line " + std::to_string(150 + i) + "\n");
  }
}

// Contents are not trimmed or split: an empty line becomes "\n", a carriage return stays, and
// 100,000 bytes are kept whole.
TEST(OutputRing, StoresLinesUnchangedPlusOneLineFeed) {
  OutputRing ring;
  ring.push("");
  ring.push("carriage\rreturn");
  ring.push(std::string(100000, 'y'));
  const std::vector<std::string> entries = ring.entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], "\n");
  EXPECT_EQ(entries[1], "carriage\rreturn\n");
  EXPECT_EQ(entries[2], std::string(100000, 'y') + "\n");
}

// Four threads push 500 lines each of 64 identical letters while this thread reads. Every kept
// entry must be 65 bytes: one letter repeated 64 times, then the line feed.
TEST(OutputRing, ConcurrentPushesAreNeitherLostNorTorn) {
  OutputRing ring;
  std::vector<std::thread> pushers;
  for (int t = 0; t < 4; ++t) {
    pushers.emplace_back([&ring, t] {
      for (int i = 0; i < 500; ++i) ring.push(std::string(64, static_cast<char>('a' + t)));
    });
  }
  std::vector<std::string> seen;
  for (int i = 0; i < 200; ++i) seen = ring.entries();
  for (std::thread& pusher : pushers) pusher.join();
  const std::vector<std::string> entries = ring.entries();
  ASSERT_EQ(entries.size(), OutputRing::kCapacity);
  for (const std::string& entry : entries) {
    ASSERT_EQ(entry.size(), 65u);
    EXPECT_EQ(entry.find_first_not_of(entry[0]), 64u) << entry;
  }
}

// Other tests may already have pushed to the shared ring, so only the last entry is checked.
TEST(OutputRing, ProcessWideRingTakesPushedLines) {
  EXPECT_EQ(&output_ring(), &output_ring());
  push_output_line("process-wide marker");
  const std::vector<std::string> entries = output_entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back(), "process-wide marker\n");
}

}  // namespace
}  // namespace norvale
