// The one process-wide lock around handing a script to a platform page for
// evaluation. It is held for the hand-over only: never while waiting for a
// result, sleeping, or waiting for the main loop.
#pragma once

#include <mutex>

namespace zarn {

inline std::mutex& page_eval_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace zarn
