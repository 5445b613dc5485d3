/*
 * Tests parse_set_at, which turns text of the form year-month-dayThour:minute:second, an optional
 * fraction and a capital Z into signed milliseconds since the Unix epoch. It gives nullopt when
 * the text is refused or the result leaves the signed 64-bit range. The tables show how lenient it
 * is about field widths, leading plus signs and out-of-range day and clock values, and how strict
 * it is about separators, the final Z and the fraction. days_from_civil is checked for its day
 * count at the ends of its year range.
 */
#include "watchdog/set_at.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace norvale {
namespace {

// One input text and the milliseconds expected for it.
struct Converted {
  std::string text;
  std::int64_t milliseconds;
};

// Expected values generated once with Python's datetime, independently of the code under test:
// the day of the month runs on past the month's end and clock fields have no upper limit, so each
// value is (datetime(year, month, 1) - datetime(1970, 1, 1)) + timedelta(days=day - 1,
// hours=hour, minutes=minute, seconds=second, milliseconds=fraction) in milliseconds. Years
// outside datetime's 1..9999 were moved into that range by whole 400-year cycles of 146097 days.
// The dated rows at the end are random dates of years 1..9999 and 1890..2110 (seed 20240229).
TEST(ParseSetAt, MatchesTheReferenceCalendar) {
  // Examples from the rows: 100000 hours adds 360000000000 ms to the start of the day, and second
  // 60 rolls into the next minute. For the fraction, .5 counts as 500 ms and .05 as 50, .123456 is
  // cut to 123, and a dot with no digits adds nothing.
  const std::vector<Converted> cases = {
      {"1970-01-01T00:00:00Z", 0},
      {"1969-12-31T23:59:59.999Z", -1},
      {"2024-02-29T23:59:59.999Z", 1709251199999},
      {"2024-3-5T7:8:9Z", 1709622489000},
      {"2023-02-29T00:00:00Z", 1677628800000},
      {"2023-02-30T12:00:00Z", 1677758400000},
      {"2024-02-30T00:00:00Z", 1709251200000},
      {"2024-04-31T00:00:00Z", 1714521600000},
      {"2024-12-31T23:59:60Z", 1735689600000},
      {"1900-02-29T00:00:00Z", -2203891200000},
      {"2000-02-29T00:00:00Z", 951782400000},
      {"2100-03-01T00:00:00Z", 4107542400000},
      {"0001-01-01T00:00:00Z", -62135596800000},
      {"0000-03-01T00:00:00Z", -62162035200000},
      {"0000-02-29T00:00:00Z", -62162121600000},
      {"0000-01-01T00:00:00Z", -62167219200000},
      {"9999-12-31T23:59:59.999Z", 253402300799999},
      {"10000-01-01T00:00:00Z", 253402300800000},
      {"+275760-09-13T00:00:00Z", 8640000000000000},
      {"2024-01-01T100000:00:00Z", 2064067200000},
      {"2024-01-01T00:4294967295:4294967295Z", 263697072195000},
      {"2024-01-01T4294967295:00:00Z", 15463586329200000},
      {"+2024-+01-+02T+03:+04:+05.+6Z", 1704164645060},
      {"00002024-000001-0002T03:04:05.5Z", 1704164645500},
      {"2024-01-02T03:04:05.05Z", 1704164645050},
      {"2024-01-02T03:04:05.123456Z", 1704164645123},
      {"2024-01-02T03:04:05.Z", 1704164645000},
      {"5523-01-14T18:45:04.532Z", 112122989104532},
      {"1938-09-18T20:13:45.455Z", -987306374545},
      {"2085-08-07T16:47:30.895Z", 3648041250895},
      {"8489-11-04T14:52:57.612Z", 205746447177612},
      {"1958-01-13T11:50:08.290Z", -377611791710},
      {"1941-01-30T14:46:35.643Z", -912590004357},
      {"4866-02-11T00:40:46.567Z", 91392540046567},
      {"4865-02-21T11:54:57.202Z", 91361908497202},
      {"2081-01-11T13:35:47.689Z", 3503828147689},
      {"1890-03-28T21:50:54.744Z", -2517012545256},
      {"5563-02-09T21:58:46.332Z", 113387551126332},
      {"2100-08-15T06:59:25.206Z", 4121996365206},
      {"5342-09-19T14:38:51.417Z", 106432670331417},
      {"1907-01-27T12:48:19.695Z", -1985857900305},
      {"2045-03-28T21:35:07.483Z", 2374349707483},
      {"2042-08-07T00:04:54.151Z", 2290982694151},
      {"3296-03-17T18:58:49.173Z", 41851191529173},
      {"1920-08-14T00:30:28.022Z", -1558394971978},
      {"1666-02-17T15:13:07.640Z", -9589135612360},
      {"1261-03-16T10:53:53.798Z", -22367365566202},
      {"1965-11-19T11:26:09.814Z", -129904430186},
      {"8611-01-07T14:16:18.734Z", 209570249778734},
      {"1891-04-27T12:34:36.585Z", -2482917923415},
      {"1961-10-24T02:59:16.951Z", -258411643049},
  };
  for (const Converted& c : cases) {
    EXPECT_EQ(parse_set_at(c.text), c.milliseconds) << c.text;
  }
}

TEST(ParseSetAt, RefusesTextsOutsideTheForm) {
  // Refused: a lower-case t or z, an offset, spaces, a missing or extra field, an empty field, a
  // lone sign, a minus sign on any field, month 0 or 13, day 0 or 32, a day or second past
  // 4294967295, a comma or a second dot, and a non-digit within the first three fraction
  // characters. Days 29 to 31 still roll past a short month's end.
  const std::vector<std::string> refused = {
      "",
      "Z",
      "2024-01-02T03:04:05",
      "2024-01-02T03:04:05z",
      "2024-01-02T03:04:05+02:00",
      "2024-01-02T03:04:05.000+02:00",
      "2024-01-02 03:04:05Z",
      "2024-01-02t03:04:05Z",
      "2024-01-02T03:04:05Z ",
      " 2024-01-02T03:04:05Z",
      "2024-01-02T03:04:05ZZ",
      "2024-01T03:04:05Z",
      "2024-01-02-03T03:04:05Z",
      "-2024-01-02T03:04:05Z",
      "2024--01-02T03:04:05Z",
      "2024-00-02T03:04:05Z",
      "2024-13-02T03:04:05Z",
      "2024-01-00T03:04:05Z",
      "2024-01-32T03:04:05Z",
      "2024-01-4294967297T03:04:05Z",
      "2024-01-02T03:04Z",
      "2024-01-02T03:04:05:06Z",
      "2024-01-02T03::05Z",
      "2024-01-02T+:04:05Z",
      "2024-01-02T-3:04:05Z",
      "2024-01-02T03:04:4294967296Z",
      "2024-01-02T03:04: 5Z",
      "2024-01-02T03:04:05,123Z",
      "2024-01-02T03:04:05.1.2Z",
      "2024-01-02T03:04:05.-12Z",
      "2024-01-02T03:04:05.1xZ",
      "2024-01-02T03:04:05.\xC3\xA9Z",
      "\xEF\xBC\x92"
      "024-01-02T03:04:05Z",
  };
  for (const std::string& text : refused) EXPECT_EQ(parse_set_at(text), std::nullopt) << text;
}

// Characters after the third are ignored, digits or not. A plus counts as one of the three, so .+1
// reads as 1 with one place missing and gives 10 ms.
TEST(ParseSetAt, OnlyTheFirstThreeFractionCharactersCount) {
  EXPECT_EQ(parse_set_at("1970-01-01T00:00:00.999999999999999999999Z"), 999);
  EXPECT_EQ(parse_set_at("1970-01-01T00:00:00.123garbageZ"), 123);
  EXPECT_EQ(parse_set_at("1970-01-01T00:00:00.+1Z"), 10);
}

// Where the arithmetic would leave the signed 64-bit range the timestamp does not convert, rather
// than wrapping around into some other instant.
TEST(ParseSetAt, RefusesResultsOutsideTheSigned64BitRange) {
  // The greatest representable instant, computed with Python as above.
  EXPECT_EQ(parse_set_at("292278994-08-17T07:12:55.807Z"), INT64_MAX);
  // One millisecond, one second or any larger step past the greatest instant is refused, as are
  // years far beyond it.
  const std::vector<std::string> overflowing = {
      "292278994-08-17T07:12:55.808Z",
      "292278994-08-17T07:12:56Z",
      "292278994-08-17T07:12:4294967295Z",
      "292278994-08-17T4294967295:00:00Z",
      "292278995-01-01T00:00:00Z",
      "300000000000-01-01T00:00:00Z",
      "63000000000000000-01-01T00:00:00Z",
      "9223372036854775807-12-31T00:00:00Z",
      "9223372036854775807-01-01T00:00:00Z",
      "9223372036854775808-01-01T00:00:00Z",
      "99999999999999999999999999-01-01T00:00:00Z",
  };
  for (const std::string& text : overflowing) {
    EXPECT_EQ(parse_set_at(text), std::nullopt) << text;
  }
}

// The last day of year -1 gives -719529, one day before the start of year 0, which the parse table
// puts at -62167219200000 ms, or -719528 days. The year extremes give nullopt rather than
// overflowing, both for a January and for a March.
TEST(DaysFromCivil, StaysDefinedAtTheEndsOfTheYearRange) {
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(days_from_civil(-1, 12, 31), -719529);
  EXPECT_EQ(days_from_civil(INT64_MIN, 1, 1), std::nullopt);
  EXPECT_EQ(days_from_civil(INT64_MIN, 3, 1), std::nullopt);
  EXPECT_EQ(days_from_civil(INT64_MAX, 12, 31), std::nullopt);
}

}  // namespace
}  // namespace norvale
