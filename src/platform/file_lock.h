// Advisory locks on open files.
#pragma once

namespace l7 {

// Takes an exclusive advisory lock (flock) on the file open on `fd` without
// waiting, through a descriptor of its own that keeps the lock after `fd` is
// closed; returns that descriptor (close-on-exec), or -1 with errno set
// (EWOULDBLOCK: another holds it; EBADF: `fd` is not open).
int lock_exclusive(int fd);

}  // namespace l7
