// The system calls of the platform layer that a signal can interrupt, each
// retried until it is not (EINTR), and the write loops built on them. Every
// unit of the layer calls these, so this is the one place that loops on
// EINTR; the key read alone returns when interrupted, so that the question
// is asked again. All of it is async-signal-safe.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace l7 {
namespace sys {

// Calls `call` again for as long as a signal interrupts it.
template <class Call>
inline auto retried(Call call) {
  auto r = call();
  while (r < 0 && errno == EINTR) r = call();
  return r;
}

inline int open(const char* path, int flags, mode_t mode = 0) {
  return retried([&] { return ::open(path, flags, mode); });
}

inline ssize_t read(int fd, void* dst, std::size_t n) {
  return retried([&] { return ::read(fd, dst, n); });
}

inline ssize_t write(int fd, const void* src, std::size_t n) {
  return retried([&] { return ::write(fd, src, n); });
}

inline ssize_t pwrite(int fd, const void* src, std::size_t n, off_t offset) {
  return retried([&] { return ::pwrite(fd, src, n, offset); });
}

inline int ftruncate(int fd, off_t length) {
  return retried([&] { return ::ftruncate(fd, length); });
}

inline int poll(struct pollfd* fds, nfds_t count, int timeout) {
  return retried([&] { return ::poll(fds, count, timeout); });
}

inline pid_t waitpid(pid_t pid, int* status, int options) {
  return retried([&] { return ::waitpid(pid, status, options); });
}

// One close(2), never repeated: Linux releases the descriptor even when the
// call is interrupted, and a second call could close a descriptor opened
// meanwhile. An interruption is therefore no failure. Returns 0, or -1 with
// errno set.
inline int close(int fd) {
  int r = ::close(fd);
  return r != 0 && errno == EINTR ? 0 : r;
}

}  // namespace sys

// Writes all n bytes to `fd`, at most `most` in one call; returns 0, or the
// errno of the failure (ENOSPC when the file takes no more without saying why).
inline int write_fully(int fd, const void* data, std::size_t n, std::size_t most = SIZE_MAX) {
  const char* at = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = sys::write(fd, at, n < most ? n : most);
    if (w <= 0) return w < 0 ? errno : ENOSPC;
    at += w;
    n -= static_cast<std::size_t>(w);
  }
  return 0;
}

// The same at `offset`, leaving the descriptor's position alone.
inline int pwrite_fully(int fd, const void* data, std::size_t n, off_t offset) {
  const char* at = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = sys::pwrite(fd, at, n, offset);
    if (w <= 0) return w < 0 ? errno : ENOSPC;
    at += w;
    n -= static_cast<std::size_t>(w);
    offset += w;
  }
  return 0;
}

}  // namespace l7
