#include "platform/file_lock.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "platform/syscalls.h"

namespace l7 {
namespace {

int flock_retried(int fd, int operation) {
  return sys::retried([&] { return ::flock(fd, operation); });
}

// The lock `operation` (LOCK_EX or LOCK_SH) on a duplicate of `fd`, without
// waiting: the duplicate, or -1 with errno set.
int lock_on_duplicate(int fd, int operation) {
  int holder = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (holder < 0) return -1;
  if (flock_retried(holder, operation | LOCK_NB) != 0) {
    int saved = errno;
    sys::close(holder);
    errno = saved;
    return -1;
  }
  return holder;
}

}  // namespace

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    holder_ = other.holder_;
    other.holder_ = -1;
  }
  return *this;
}

FileLock::Outcome FileLock::take(int fd, int operation) {
  release();
  struct stat sb;
  if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) return Outcome::NotLocked;
  holder_ = lock_on_duplicate(fd, operation);
  if (holder_ >= 0) return Outcome::Taken;
  return errno == EWOULDBLOCK ? Outcome::HeldByAnother : Outcome::NotLocked;
}

FileLock::Outcome FileLock::take_exclusive(int fd) { return take(fd, LOCK_EX); }

FileLock::Outcome FileLock::take_shared(int fd) { return take(fd, LOCK_SH); }

void FileLock::share() {
  if (holder_ >= 0) flock_retried(holder_, LOCK_SH | LOCK_NB);
}

void FileLock::release() {
  if (holder_ < 0) return;
  // The lock belongs to the open file, which the descriptor it was taken on
  // may still hold open: closing the duplicate alone would keep it.
  flock_retried(holder_, LOCK_UN);
  sys::close(holder_);
  holder_ = -1;
}

}  // namespace l7
