// A regular file rewritten in place from a stream of bytes, so that a
// failure half way leaves it as it was: only the blocks that differ are
// written, each after the bytes it overwrites were kept in a scratch file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace l7 {

// Bytes read in order from a source.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `n` bytes (at least 64) into `dst`: how many, 0 at the end, -1
  // with errno set when the source fails.
  virtual long read(char* dst, std::size_t n) = 0;
};

// How a rewrite ended.
struct Rewritten {
  int error = 0;         // the errno of what failed (the file holds its old bytes again), else 0
  bool changed = false;  // a byte or the length of the file changed
};

// Puts the `size` bytes of `source` in place of the `old_size` bytes of the
// regular file open for reading and writing on `fd`, keeping the file itself
// (its inode, its other names). Space for a longer content is taken first,
// so that a full disk or a size limit usually refuses before a byte changes;
// a block equal to the one it would replace is not written; every block
// overwritten, and a tail cut off, is first kept in `undo` (a scratch file
// open for reading and writing), from which the file gets its old bytes and
// length back when a step fails half way, the source's own failure included
// (and a source that gives other than `size` bytes: EIO). The file is made
// durable once written. The caller holds the signals that would end the
// process meanwhile.
Rewritten rewrite_in_place(int fd, std::int64_t old_size, ByteSource& source, std::int64_t size, int undo);

}  // namespace l7
