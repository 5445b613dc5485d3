/*
 * Turns the GUI's ownership marker into an Observation. The file is located, read and parsed, and
 * then checked field by field; any failed check returns before the table is touched. A schema 1
 * marker is logged and dropped. A schema 2 marker that passes every check is logged and then
 * recorded with the monotonic time of the sighting.
 */
#include "watchdog/observe.h"

#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "watchdog/marker_file.h"
#include "watchdog/marker_path.h"
#include "watchdog/proxy_text.h"
#include "watchdog/raw_marker.h"
#include "watchdog/set_at.h"

namespace norvale {

namespace {

constexpr std::int64_t kLegacySchema = 1;
constexpr std::int64_t kCurrentSchema = 2;
constexpr std::int64_t kHighestPort = std::numeric_limits<std::uint16_t>::max();

}  // namespace

bool is_marker_fresh(std::int64_t set_at_ms, std::int64_t now_ms) {
  // The age now_ms - set_at_ms may not fit in 64 bits (a set_at far in the past), so the
  // comparison age <= limit is made as set_at_ms >= now_ms - limit, which always fits unless
  // every set_at counts anyway.
  if (now_ms < std::numeric_limits<std::int64_t>::min() + kMarkerFreshnessMs) return true;
  // For example, with now_ms 1,000,000,000,000 the limit is 999,395,200,000. A set_at of exactly
  // that value still counts, and one a millisecond earlier does not.
  return set_at_ms >= now_ms - kMarkerFreshnessMs;
}

void observe(std::string_view sid, const Clock& clock, LogSink& log, ObservationTable& table) {
  const std::optional<std::string> path = marker_path();
  if (!path) return;
  const std::optional<std::string> text = read_marker_text(*path);
  if (!text) return;
  std::optional<RawMarker> marker = parse_raw_marker(*text);
  if (!marker || !marker->schema_version) return;

  if (*marker->schema_version == kLegacySchema) {
    log.append("marker schema v" + std::to_string(kLegacySchema) + " (legacy) for user " +
               std::string(sid) +
               " \xE2\x80\x94 not promoted to observation; awaiting v2 GUI rewrite");
    return;
  }
  if (*marker->schema_version != kCurrentSchema) return;

  if (!marker->host) return;
  // The port is held to 1..65535 before the cast to uint16 below, so a value such as 70000 is
  // dropped instead of wrapping to 4464.
  if (!marker->port || *marker->port < 1 || *marker->port > kHighestPort) return;
  if (!marker->proxy_server) return;
  if (!marker->set_at) return;
  const std::optional<std::int64_t> set_at_ms = parse_set_at(*marker->set_at);
  if (!set_at_ms) return;
  if (!is_marker_fresh(*set_at_ms, clock.wall_now_ms())) return;
  if (!is_loopback_host(*marker->host)) return;

  // A marker without a pid is still recorded; its log line shows "?" in place of the number.
  const std::string pid_text = marker->pid ? std::to_string(*marker->pid) : "?";
  log.append("observed alive: sid=" + std::string(sid) + " pid=" + pid_text +
             " proxy=" + *marker->proxy_server);

  table.record(sid,
               Observation{marker->pid, std::move(*marker->proxy_server), std::move(*marker->host),
                           static_cast<std::uint16_t>(*marker->port), clock.monotonic_now()});
}

void observe(std::string_view sid, LogSink& log) {
  observe(sid, default_clock(), log, ObservationTable::instance());
}

}  // namespace norvale
