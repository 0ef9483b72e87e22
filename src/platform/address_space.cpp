#include "platform/address_space.h"

#include <sys/resource.h>

namespace l7 {

std::size_t large_buffer_size(std::size_t most) {
  constexpr std::size_t kUnit = 64 * 1024;
  // The run's buffers (the report's two, the data file's two, the input's,
  // the data file's reading one) then take about a fifth of what is allowed:
  // the rest serves the threads, the rows, the record loop and the searches.
  constexpr std::size_t kShare = 32;
  static const std::size_t allowed = [] {
    struct rlimit r;
    if (getrlimit(RLIMIT_AS, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return static_cast<std::size_t>(-1);
    return static_cast<std::size_t>(r.rlim_cur);
  }();
  std::size_t size = allowed / kShare / kUnit * kUnit;
  if (size < kUnit) size = kUnit;
  return size < most ? size : most;
}

}  // namespace l7
