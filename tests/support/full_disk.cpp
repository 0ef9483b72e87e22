// A full file system for a test build of l7: linked into it, it stands in
// for write(2), writev(2) and pwrite(2), and gives the data file no more room
// than the environment names.
//   L7_DATA_FILE_ROOM=N  binary.bin takes N bytes at most: a write past them
//                        writes what fits, and the next one fails with
//                        ENOSPC, as on a full disk
// Every other file is written as usual. Async-signal-safe, as the writes it
// stands in for are.

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

using Write = ssize_t (*)(int, const void*, size_t);
using Writev = ssize_t (*)(int, const struct iovec*, int);
using Pwrite = ssize_t (*)(int, const void*, size_t, off_t);

// The C library's own calls and the room, found before main, so that a
// signal handler's write finds them ready.
struct Disk {
  Write write = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
  Writev writev = reinterpret_cast<Writev>(dlsym(RTLD_NEXT, "writev"));
  Pwrite pwrite = reinterpret_cast<Pwrite>(dlsym(RTLD_NEXT, "pwrite"));
  long long room = -1;  // no limit
  Disk() {
    if (const char* n = std::getenv("L7_DATA_FILE_ROOM")) room = std::atoll(n);
  }
};
const Disk disk;

// Whether `fd` is open on a file named binary.bin.
bool is_data_file(int fd) {
  char link[32] = "/proc/self/fd/";
  char digits[12];
  int n = 0;
  for (unsigned v = static_cast<unsigned>(fd); n == 0 || v > 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
  std::size_t at = std::strlen(link);
  while (n > 0) link[at++] = digits[--n];
  link[at] = '\0';
  char target[PATH_MAX];
  ssize_t len = readlink(link, target, sizeof target - 1);
  if (len < 0) return false;
  target[len] = '\0';
  const char* base = std::strrchr(target, '/');
  return std::strcmp(base ? base + 1 : target, "binary.bin") == 0;
}

// How many of n bytes written at `offset` (-1: at the position) the disk
// takes; -1 when it takes none.
long long room_for(int fd, long long offset, std::size_t n) {
  int saved = errno;
  long long take = static_cast<long long>(n);
  if (disk.room >= 0 && is_data_file(fd)) {
    if (offset < 0) {
      struct stat sb;
      bool appends = (fcntl(fd, F_GETFL) & O_APPEND) != 0;
      offset = appends ? (fstat(fd, &sb) == 0 ? static_cast<long long>(sb.st_size) : 0) : lseek(fd, 0, SEEK_CUR);
    }
    long long left = disk.room - offset;
    take = left <= 0 ? -1 : left < take ? left : take;
  }
  errno = saved;
  return take;
}

}  // namespace

extern "C" ssize_t write(int fd, const void* buf, size_t n) {
  long long take = room_for(fd, -1, n);
  if (take < 0) {
    errno = ENOSPC;
    return -1;
  }
  return disk.write(fd, buf, static_cast<size_t>(take));
}

extern "C" ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset) {
  long long take = room_for(fd, offset, n);
  if (take < 0) {
    errno = ENOSPC;
    return -1;
  }
  return disk.pwrite(fd, buf, static_cast<size_t>(take), offset);
}

extern "C" ssize_t writev(int fd, const struct iovec* iov, int count) {
  std::size_t total = 0;
  for (int i = 0; i < count; ++i) total += iov[i].iov_len;
  long long take = room_for(fd, -1, total);
  if (take < 0) {
    errno = ENOSPC;
    return -1;
  }
  if (static_cast<std::size_t>(take) == total) return disk.writev(fd, iov, count);
  // The pieces that fit, the last one cut.
  struct iovec fit[IOV_MAX];
  int used = 0;
  for (std::size_t left = static_cast<std::size_t>(take); used < count && used < IOV_MAX && left > 0; ++used) {
    fit[used] = iov[used];
    if (fit[used].iov_len > left) fit[used].iov_len = left;
    left -= fit[used].iov_len;
  }
  return disk.writev(fd, fit, used);
}
