/*
 * Locks a file through a duplicate descriptor, which the caller then owns.
 */
#include "platform/file_lock.h"

#include <cerrno>

#include <fcntl.h>

#include "platform/syscalls.h"

namespace l7 {

int lock_exclusive(int fd) {
  // Numbered from 3 up, clear of the standard streams.
  int holder = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (holder < 0) return -1;
  if (sys::flock(holder, LOCK_EX | LOCK_NB) != 0) {
    // The close could overwrite flock's errno.
    int saved = errno;
    sys::close(holder);
    errno = saved;
    return -1;
  }
  return holder;
}

}  // namespace l7
