/*
 * Stands in for the control actions. Each start is recorded with its path and argument and
 * answered with start_answer, and each stop is counted. output_entries returns the set entries.
 * These share one mutex; the digest, 64 'a' characters by default, is returned without it.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "service/control_routes.h"

namespace norvale::test {

/// Records what the routes asked for and answers with canned texts.
class FakeControlActions : public ControlActions {
 public:
  std::string_view allowed_digest() override { return digest; }
  std::string start_core(const std::string& path, const std::string& arg) override {
    std::lock_guard lock(mutex);
    starts.push_back({path, arg});
    return start_answer;
  }
  std::string stop_core() override {
    std::lock_guard lock(mutex);
    ++stops;
    return {};
  }
  std::vector<std::string> output_entries() override {
    std::lock_guard lock(mutex);
    return entries;
  }

  std::mutex mutex;
  std::string digest = std::string(64, 'a');
  std::string start_answer;
  std::vector<std::pair<std::string, std::string>> starts;
  int stops = 0;
  std::vector<std::string> entries;
};

}  // namespace norvale::test
