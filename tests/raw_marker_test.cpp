/*
 * Tests parse_raw_marker, which reads a JSON document into a RawMarker of six optional fields. A
 * document is accepted only if it is exactly one object with optional JSON white space around it.
 * Known keys must hold the right type or null. Integers must be written without fraction or
 * exponent and must fit in signed 64 bits. No key may repeat at the top level, while unknown keys
 * may hold any valid JSON. Anything else yields nullopt rather than a partial marker.
 */
#include "watchdog/raw_marker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace norvale {
namespace {

TEST(ParseRawMarker, ReadsTheKnownKeys) {
  // The leading \r\n\t and trailing newline are JSON white space. The nested "extra" object
  // repeats "pid" with the wrong types, which is accepted because only top-level keys are checked.
  const std::optional<RawMarker> marker = parse_raw_marker(
      " \r\n\t{\"schema_version\": 2, \"host\": \"127.0.0.1\", \"port\": 7890,"
      " \"proxy_server\": \"127.0.0.1:7890\", \"set_at\": \"2024-01-02T03:04:05Z\","
      " \"pid\": -42, \"extra\": {\"pid\": \"x\", \"pid\": [1.5, true, null]}}\n");
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->schema_version, 2);
  EXPECT_EQ(marker->host, "127.0.0.1");
  EXPECT_EQ(marker->port, 7890);
  EXPECT_EQ(marker->proxy_server, "127.0.0.1:7890");
  EXPECT_EQ(marker->set_at, "2024-01-02T03:04:05Z");
  EXPECT_EQ(marker->pid, -42);
}

TEST(ParseRawMarker, NullAndAbsentKeysAreTheSame) {
  const std::optional<RawMarker> nulls = parse_raw_marker(
      R"({"schema_version":null,"host":null,"port":null,"proxy_server":null,"set_at":null,"pid":null})");
  ASSERT_TRUE(nulls);
  // A null value and an absent key both leave the field empty.
  EXPECT_FALSE(nulls->schema_version || nulls->host || nulls->port || nulls->proxy_server ||
               nulls->set_at || nulls->pid);
  const std::optional<RawMarker> empty = parse_raw_marker("{}");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->schema_version || empty->host || empty->port || empty->proxy_server ||
               empty->set_at || empty->pid);
}

TEST(ParseRawMarker, KeepsStringsAsDecoded) {
  const std::optional<RawMarker> marker =
      parse_raw_marker(R"({"proxy_server":"a\u0000b\n\u00e9\ud83d\ude00","host":"LOCALHOST"})");
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->proxy_server, std::string("a\0b\n\xC3\xA9\xF0\x9F\x98\x80", 10));
  // The host keeps its case exactly as written.
  EXPECT_EQ(marker->host, "LOCALHOST");
}

TEST(ParseRawMarker, IntegersCoverTheSigned64BitRange) {
  EXPECT_EQ(parse_raw_marker(R"({"pid":9223372036854775807})")->pid, INT64_MAX);
  EXPECT_EQ(parse_raw_marker(R"({"pid":-9223372036854775808})")->pid, INT64_MIN);
  // -0 reads as plain zero.
  EXPECT_EQ(parse_raw_marker(R"({"pid":-0})")->pid, 0);
}

TEST(ParseRawMarker, RefusesDocumentsOutsideTheFormat) {
  // Refused cases include a byte-order mark, non-JSON white space, a trailing NUL and a repeated
  // key even when one copy is null. An unknown key is also refused when its number cannot be read.
  const std::vector<std::string> unreadable = {
      // Not exactly one object surrounded by JSON white space.
      "",
      "   ",
      "\xEF\xBB\xBF{}",
      "\xEF\xBB\xBF {\"schema_version\":2}",
      "[]",
      "null",
      "\"text\"",
      "2",
      "{} {}",
      "{}x",
      "{}\xC2\xA0",
      "\xC2\xA0{}",
      "{\"pid\":1,}",
      "{\"pid\":1} // note",
      "{\"pid\":1",
      std::string("{\"pid\":1}\0", 10),
      std::string("{\"pid\":1} \0garbage", 18),
      // A key twice, known or not, null or not.
      R"({"pid":1,"pid":1})",
      R"({"pid":null,"pid":1})",
      R"({"other":1,"other":2})",
      // Wrong types.
      R"({"host":1})",
      R"({"host":true})",
      R"({"host":{}})",
      R"({"proxy_server":["127.0.0.1:80"]})",
      R"({"set_at":0})",
      R"({"port":"7890"})",
      R"({"schema_version":false})",
      R"({"pid":{}})",
      // Integers written with a fraction or exponent, or out of range.
      R"({"pid":12.0})",
      R"({"port":1e3})",
      R"({"schema_version":2E0})",
      R"({"pid":9223372036854775808})",
      R"({"pid":18446744073709551615})",
      R"({"pid":18446744073709551616})",
      R"({"pid":-9223372036854775809})",
      // Not JSON.
      R"({'pid':1})",
      R"({"other":1e400})",
      R"({"pid":01})",
      R"({"host":"a\x"})",
      "{\"host\":\"\xFF\"}",
  };
  for (const std::string& text : unreadable) {
    EXPECT_EQ(parse_raw_marker(text), std::nullopt) << text;
  }
}

TEST(ParseRawMarker, IgnoresUnknownKeysWhateverTheyHold) {
  // Nested duplicates, nulls, fractions and numbers beyond signed 64 bits are all accepted under
  // keys the marker does not know.
  EXPECT_TRUE(parse_raw_marker(
      R"({"a":1.5,"b":[[{"c":1,"c":2}]],"d":{"e":{"f":null}},"g":true,"h":18446744073709551615})"));
}

}  // namespace
}  // namespace norvale
