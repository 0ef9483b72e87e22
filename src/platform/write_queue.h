// Pieces of output written to one descriptor in the order they were handed
// over, by a thread of its own, several pieces per system call. A piece's
// bytes belong to the queue from hand() until its ticket is written; the
// owner then uses the memory again. After a failed write nothing more is
// written: the later pieces are given up, and drain() says why.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/threads.h"

namespace l7 {

class WriteQueue {
 public:
  using Ticket = std::uint64_t;
  // Pieces handed over and not yet written; hand() waits beyond this.
  static constexpr std::size_t kMostPieces = 64;

  WriteQueue() = default;
  ~WriteQueue() { stop(); }
  WriteQueue(const WriteQueue&) = delete;
  WriteQueue& operator=(const WriteQueue&) = delete;

  // Starts the thread that writes to `fd`, at most `most` bytes a call;
  // false when none can be started.
  bool start(int fd, std::size_t most = SIZE_MAX);
  bool started() const { return started_; }

  // Queues the n bytes at p (n > 0) behind those handed before. The
  // thread starts on them once enough is queued, or at wake().
  Ticket hand(const void* p, std::size_t n);
  void wake();
  // Whether the piece of `ticket` is done with (written or given up).
  bool is_written(Ticket ticket) const { return ticket < done_.load(std::memory_order_acquire); }
  // Whether every piece handed over is written, none given up: the thread
  // has nothing to write and touches the descriptor no more until hand().
  bool idle() const {
    return done_.load(std::memory_order_acquire) == handed_.load(std::memory_order_relaxed) && failure() == 0;
  }
  void wait_written(Ticket ticket);
  // Waits for every piece; returns the errno of the first failed write
  // since the last drain, or 0.
  int drain();
  // The errno of a failed write not yet taken by drain(), or 0.
  int failure() const { return error_.load(std::memory_order_acquire); }
  // Drains and ends the thread.
  void stop();

  // For a deadly signal: the thread writes nothing after its current system
  // call, and the pieces it has not written go out from here, in order.
  // False when the thread did not come back from its call in time, so that
  // nothing after it may be written. Async-signal-safe.
  bool write_out_at_signal();

 private:
  struct Piece {
    const unsigned char* bytes;
    std::size_t size;
  };
  static void work(void* self);
  void write_batch(Ticket from, Ticket to);

  int fd_ = -1;
  std::size_t most_ = SIZE_MAX;  // bytes in one call at most
  bool started_ = false;
  Thread thread_;
  Piece pieces_[kMostPieces];           // a ring: ticket t is at t % kMostPieces
  // Tickets start at 1: ticket 0 stands for bytes written before it was asked for.
  std::atomic<Ticket> handed_{1};       // tickets handed over: the ring holds [done_, handed_)
  std::atomic<Ticket> done_{1};         // pieces written or given up
  std::atomic<std::size_t> offset_{0};  // bytes of piece done_ already written
  std::atomic<int> error_{0};
  std::atomic<bool> busy_{false};       // the thread is in a system call or about to make one
  std::atomic<bool> at_signal_{false};  // a signal handler writes from here on
  bool stopping_ = false;
  std::size_t unwoken_bytes_ = 0;  // queued since the thread was last woken
  std::mutex mutex_;
  std::condition_variable work_, written_;
};

}  // namespace l7
