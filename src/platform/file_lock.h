// Advisory locks on open files.
#pragma once

namespace l7 {

// A lock (flock) held through a descriptor of its own, a close-on-exec
// duplicate that is never 0..2, so that it outlives the descriptor it was
// taken on. Releasing it frees the file even while that descriptor stays
// open.
class FileLock {
 public:
  // NotLocked: no lock to be had for another reason (a file system without
  // locks, a descriptor that is not open, a file that is not a regular file:
  // a device such as /dev/null is every program's, never one run's); the
  // caller goes on unlocked.
  enum class Outcome { Taken, HeldByAnother, NotLocked };

  FileLock() = default;
  ~FileLock() { release(); }
  FileLock(FileLock&& other) noexcept : holder_(other.holder_) { other.holder_ = -1; }
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Each takes the lock on the file open on `fd` without waiting, in place
  // of any lock held so far.
  Outcome take_exclusive(int fd);
  Outcome take_shared(int fd);
  // A held exclusive lock becomes shared, without waiting.
  void share();
  void release();
  bool held() const { return holder_ >= 0; }
  // The holding descriptor, or -1: for telling which file it locks.
  int descriptor() const { return holder_; }

 private:
  Outcome take(int fd, int operation);
  int holder_ = -1;
};

}  // namespace l7
