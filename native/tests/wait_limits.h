// How long a native test waits for something that takes real time: a limit
// written for a quiet machine, stretched by the factor the other suites use
// (ZARN_TEST_WAIT_FACTOR, a positive number, 3 when unset) so that a busy
// machine does not fail a test that is only slow.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>

namespace zarn::testing {

inline double wait_factor() {
  const char* text = std::getenv("ZARN_TEST_WAIT_FACTOR");
  if (text == nullptr || *text == '\0') return 3.0;
  char* end = nullptr;
  const double factor = std::strtod(text, &end);
  return (end != text && *end == '\0' && std::isfinite(factor) && factor > 0) ? factor : 3.0;
}

inline std::chrono::milliseconds wait_limit(std::chrono::milliseconds quiet) {
  return std::chrono::milliseconds(static_cast<long long>(std::llround(static_cast<double>(quiet.count()) * wait_factor())));
}

}  // namespace zarn::testing
