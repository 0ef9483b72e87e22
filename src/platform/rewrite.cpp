#include "platform/rewrite.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "platform/syscalls.h"

namespace l7 {
namespace {

constexpr std::size_t kBlock = std::size_t{1} << 20;       // compared and written at a time
constexpr std::size_t kSmallBlock = std::size_t{64} << 10;  // when that much memory cannot be had

// The block of the new content and the block of the file it would replace.
struct Blocks {
  std::unique_ptr<char[]> fresh, old;
  std::size_t size = kBlock;
  Blocks() {
    fresh.reset(new (std::nothrow) char[kBlock]);
    old.reset(new (std::nothrow) char[kBlock]);
    if (!fresh || !old) {
      size = kSmallBlock;
      fresh = std::make_unique<char[]>(size);
      old = std::make_unique<char[]>(size);
    }
  }
};

// The smaller of `left` and `most`, as a size.
std::size_t up_to(std::int64_t left, std::size_t most) {
  return static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(most)));
}

// `n` bytes at `offset` of `fd`, fewer only where the file ends; -1 on a
// failure.
long read_at(int fd, char* dst, std::size_t n, std::int64_t offset) {
  std::size_t done = 0;
  while (done < n) {
    off_t at = static_cast<off_t>(offset + static_cast<std::int64_t>(done));
    auto got = sys::retried([&] { return ::pread(fd, dst + done, n - done, at); });
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<long>(done);
}

// A block of the source: as full as the source fills it.
long fill(ByteSource& source, char* dst, std::size_t n) {
  std::size_t done = 0;
  while (n - done >= 64) {
    long got = source.read(dst + done, n - done);
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<long>(done);
}

// What of the file has been kept in the scratch file, at the same offsets.
class Kept {
 public:
  explicit Kept(int undo) : undo_(undo) {}
  // Keeps `n` bytes that stand at `offset`; 0, or the errno.
  int keep(const char* bytes, std::size_t n, std::int64_t offset) {
    if (int e = pwrite_fully(undo_, bytes, n, static_cast<off_t>(offset))) return e;
    if (!ranges_.empty() && ranges_.back().first + ranges_.back().second == offset)
      ranges_.back().second += static_cast<std::int64_t>(n);
    else
      ranges_.emplace_back(offset, static_cast<std::int64_t>(n));
    return 0;
  }
  // Puts every kept byte back into `fd` and its length back to `size`.
  void put_back(int fd, std::int64_t size, char* buffer, std::size_t buffer_size) const {
    for (const auto& range : ranges_) {
      for (std::int64_t at = range.first, end = range.first + range.second; at < end;) {
        std::size_t n = up_to(end - at, buffer_size);
        long got = read_at(undo_, buffer, n, at);
        if (got <= 0 || pwrite_fully(fd, buffer, static_cast<std::size_t>(got), static_cast<off_t>(at)) != 0) break;
        at += got;
      }
    }
    sys::ftruncate(fd, static_cast<off_t>(size));
    fsync(fd);
  }

 private:
  int undo_;
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges_;  // offset and length, in order
};

}  // namespace

Rewritten rewrite_in_place(int fd, std::int64_t old_size, ByteSource& source, std::int64_t size, int undo) {
  Rewritten result;
  Blocks blocks;
  Kept kept(undo);
  auto failed = [&](int error) {
    kept.put_back(fd, old_size, blocks.old.get(), blocks.size);
    result.error = error ? error : EIO;
    result.changed = false;
    return result;
  };
  if (size > old_size && fallocate(fd, 0, 0, static_cast<off_t>(size)) != 0 && errno != EOPNOTSUPP &&
      errno != ENOSYS)
    return failed(errno);

  std::int64_t at = 0;
  for (;;) {
    long n = fill(source, blocks.fresh.get(), blocks.size);
    if (n < 0) return failed(errno);
    if (n == 0) break;
    if (at + n > size) return failed(EIO);
    std::int64_t in_file = old_size - at;
    std::size_t old_n = in_file <= 0 ? 0 : up_to(in_file, static_cast<std::size_t>(n));
    if (old_n > 0 && read_at(fd, blocks.old.get(), old_n, at) != static_cast<long>(old_n))
      return failed(errno);
    std::size_t fresh_n = static_cast<std::size_t>(n);
    if (old_n == fresh_n && std::memcmp(blocks.old.get(), blocks.fresh.get(), fresh_n) == 0) {
      at += n;
      continue;
    }
    if (old_n > 0)
      if (int e = kept.keep(blocks.old.get(), old_n, at)) return failed(e);
    if (int e = pwrite_fully(fd, blocks.fresh.get(), fresh_n, static_cast<off_t>(at))) return failed(e);
    result.changed = true;
    at += n;
  }
  if (at != size) return failed(EIO);
  if (size < old_size) {
    // The tail that goes is kept too, then cut off.
    for (std::int64_t from = size; from < old_size;) {
      std::size_t n = up_to(old_size - from, blocks.size);
      long got = read_at(fd, blocks.old.get(), n, from);
      if (got <= 0) return failed(got < 0 ? errno : EIO);
      if (int e = kept.keep(blocks.old.get(), static_cast<std::size_t>(got), from)) return failed(e);
      from += got;
    }
    if (sys::ftruncate(fd, static_cast<off_t>(size)) != 0) return failed(errno);
    result.changed = true;
  }
  if (result.changed && fsync(fd) != 0) return failed(errno);
  return result;
}

}  // namespace l7
