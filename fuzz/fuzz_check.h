#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace norvale::fuzz {

/// Stops the run with a finding when `condition` does not hold; libFuzzer keeps the input.
inline void expect(bool condition, const char* what, std::string_view detail = {}) {
  if (condition) return;
  std::fprintf(stderr, "%s: [%.*s]\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

}  // namespace norvale::fuzz
