// The one write loop of the platform layer: every byte handed to a file
// descriptor, across short writes and interruptions.
#pragma once

#include <cerrno>
#include <cstddef>

#include <unistd.h>

namespace l7 {

// Writes all n bytes to `fd`; returns 0, or the errno of the failure (ENOSPC
// when the file takes no more without saying why). Async-signal-safe.
inline int write_fully(int fd, const void* data, std::size_t n) {
  const char* at = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd, at, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return w < 0 ? errno : ENOSPC;
    at += w;
    n -= static_cast<std::size_t>(w);
  }
  return 0;
}

}  // namespace l7
