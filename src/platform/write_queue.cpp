#include "platform/write_queue.h"

#include <cerrno>
#include <ctime>

#include <sys/uio.h>
#include <unistd.h>

#include "platform/syscalls.h"

namespace l7 {
namespace {

// The writer only makes system calls: a small stack is plenty.
constexpr unsigned long kWriterStack = 64 * 1024;

// How long a signal handler waits for the writer to come back from its
// system call: a file that takes no bytes for this long takes no more.
constexpr int kSignalWaitMs = 2000;

// The thread is woken once this much is queued, or when someone waits for
// it: waking it costs a system call, and one call writes it all.
constexpr std::size_t kWakeBytes = 1024 * 1024;
constexpr std::uint64_t kWakePieces = 8;

}  // namespace

bool WriteQueue::start(int fd, std::size_t most) {
  if (started_) return true;
  fd_ = fd;
  most_ = most;
  error_.store(0);
  offset_.store(0);
  at_signal_.store(false);
  stopping_ = false;
  started_ = start_thread(thread_, &WriteQueue::work, this, kWriterStack);
  return started_;
}

WriteQueue::Ticket WriteQueue::hand(const void* p, std::size_t n) {
  std::unique_lock<std::mutex> lock(mutex_);
  Ticket t = handed_.load(std::memory_order_relaxed);
  written_.wait(lock, [&] { return t - done_.load(std::memory_order_acquire) < kMostPieces; });
  pieces_[t % kMostPieces] = {static_cast<const unsigned char*>(p), n};
  // Published after the piece is in place, for a signal handler too.
  handed_.store(t + 1, std::memory_order_seq_cst);
  unwoken_bytes_ += n;
  bool wake = unwoken_bytes_ >= kWakeBytes || t + 1 - done_.load(std::memory_order_acquire) >= kWakePieces;
  if (wake) unwoken_bytes_ = 0;
  lock.unlock();
  if (wake) work_.notify_one();
  return t;
}

void WriteQueue::wake() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    unwoken_bytes_ = 0;
  }
  work_.notify_one();
}

void WriteQueue::wait_written(Ticket ticket) {
  if (is_written(ticket)) return;
  wake();
  std::unique_lock<std::mutex> lock(mutex_);
  written_.wait(lock, [&] { return is_written(ticket); });
}

int WriteQueue::drain() {
  if (!started_) return error_.exchange(0);
  wait_written(handed_.load(std::memory_order_relaxed) - 1);
  return error_.exchange(0);
}

void WriteQueue::stop() {
  if (!started_) return;
  drain();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_.notify_one();
  join_thread(thread_);
  started_ = false;
}

void WriteQueue::work(void* self) {
  WriteQueue& q = *static_cast<WriteQueue*>(self);
  std::unique_lock<std::mutex> lock(q.mutex_);
  for (;;) {
    q.work_.wait(lock, [&] { return q.handed_.load() != q.done_.load() || q.stopping_; });
    Ticket from = q.done_.load(), to = q.handed_.load();
    if (from == to) return;  // stopping, and everything written
    lock.unlock();
    q.write_batch(from, to);
    lock.lock();
  }
}

void WriteQueue::write_batch(Ticket from, Ticket to) {
  busy_.store(true, std::memory_order_seq_cst);
  while (from < to) {
    // Before each call: once a signal handler has taken over, it writes
    // what is left, from done_ and offset_, and this thread ends with the
    // process.
    if (at_signal_.load(std::memory_order_seq_cst)) {
      busy_.store(false, std::memory_order_seq_cst);
      for (;;) pause();
    }
    int error = error_.load(std::memory_order_relaxed);
    ssize_t w = -1;
    if (error == 0) {
      iovec iov[kMostPieces];
      int count = 0;
      std::size_t offset = offset_.load(std::memory_order_relaxed), room = most_;
      for (Ticket t = from; t < to && room > 0; ++t, offset = 0) {
        const Piece& p = pieces_[t % kMostPieces];
        std::size_t n = p.size - offset < room ? p.size - offset : room;
        iov[count].iov_base = const_cast<unsigned char*>(p.bytes + offset);
        iov[count].iov_len = n;
        room -= n;
        ++count;
      }
      w = sys::retried([&] { return ::writev(fd_, iov, count); });
      if (w <= 0) error = w < 0 ? errno : ENOSPC;
    }
    if (error != 0) {
      // Nothing more is written: the rest is given up.
      error_.store(error, std::memory_order_release);
      offset_.store(0, std::memory_order_relaxed);
      from = to;
    } else {
      std::size_t left = static_cast<std::size_t>(w);
      std::size_t offset = offset_.load(std::memory_order_relaxed);
      while (left > 0) {
        std::size_t rest = pieces_[from % kMostPieces].size - offset;
        if (left < rest) {
          offset += left;
          break;
        }
        left -= rest;
        offset = 0;
        ++from;
      }
      offset_.store(offset, std::memory_order_relaxed);
    }
    done_.store(from, std::memory_order_release);
    // Through the lock, so that a waiter that has just found its piece
    // unwritten is asleep before it is woken.
    { std::lock_guard<std::mutex> lock(mutex_); }
    written_.notify_all();
  }
  busy_.store(false, std::memory_order_seq_cst);
}

bool WriteQueue::write_out_at_signal() {
  if (!started_) return true;
  at_signal_.store(true, std::memory_order_seq_cst);
  for (int waited = 0; busy_.load(std::memory_order_seq_cst); ++waited) {
    if (waited == kSignalWaitMs) return false;
    timespec ms{0, 1000000};
    nanosleep(&ms, nullptr);
  }
  if (error_.load(std::memory_order_acquire) != 0) return false;
  Ticket to = handed_.load(std::memory_order_seq_cst);
  std::size_t offset = offset_.load(std::memory_order_relaxed);
  for (Ticket t = done_.load(std::memory_order_acquire); t < to; ++t, offset = 0) {
    const Piece& p = pieces_[t % kMostPieces];
    if (write_fully(fd_, p.bytes + offset, p.size - offset) != 0) return false;
  }
  return true;
}

}  // namespace l7
