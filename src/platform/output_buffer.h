// Output on its way to one file: the pending bytes in a large buffer, handed
// to the file in whole units (a line ending in LF, or a record of a fixed
// size), from here or through a writing thread of its own, which then fills
// a second buffer while it writes the first. It is the only code that holds
// the deadly signals back, so that a signal's write-out never finds a change
// half made, and the one write-out at a signal: what the writing thread has
// not written, then the pending whole units.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/text_charset_layer.h"
#include "platform/write_queue.h"

namespace l7 {

class OutputBuffer {
 public:
  using Ticket = WriteQueue::Ticket;

  // What a whole unit of the output is: a line, a record of `record_size`
  // bytes, or any byte.
  struct Units {
    bool lines = false;
    std::size_t record_size = 0;
  };

  OutputBuffer() = default;
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;
  ~OutputBuffer();  // stops the writing thread

  // Starts the output to `fd`, through `charset` when it is not null, at
  // most `most` bytes a call; with `background`, through a writing thread
  // when one can be had (never through a charset layer). The buffer is
  // allocated at the first start and kept.
  void start(int fd, const TextCharsetLayer* charset, Units units, std::size_t most, bool background);
  // Writes out what is pending and stops the writing thread; 0, or the errno
  // of the first failure since the start.
  int finish();
  // After finish(), for a file that is written no more: the big buffers and
  // the writing thread's queue are freed (the failure stays told), so that
  // their memory serves the rest of the run; a later start() allocates them
  // again.
  void give_back();

  // Queues n bytes behind the pending ones; nothing once a write failed.
  void put(const void* src, std::size_t n);
  // The same without a copy: the n bytes at src go to the file as they
  // stand, behind the pending output, and stay untouched by the caller until
  // is_written() of the ticket returned. With a writing thread they are
  // queued there; else written at once, with the pending bytes, in one call.
  Ticket put_shared(const void* src, std::size_t n);
  bool is_written(Ticket t) const { return t == 0 || !queue_ || queue_->is_written(t); }
  void wait_written(Ticket t) {
    if (t != 0 && queue_) queue_->wait_written(t);
  }
  // Hands all pending bytes to the file (to its writing thread, if it has one).
  void flush();
  // Writes out all pending bytes and waits for the writing thread; false on
  // failure.
  bool write_out();

  // Whether a write failed since the start, and its errno.
  bool failed() const { return error() != 0; }
  int error() const {
    int queued = queue_ ? queue_->failure() : 0;
    return queued ? queued : error_;
  }

  // For a signal handler at the end of the process: what the writing thread
  // has not written, then the pending bytes up to the end of the last whole
  // unit. Async-signal-safe: write(2) only. What is in the file before them
  // ends with a whole unit, as a full buffer keeps the piece after its last
  // whole unit for the next write-out. Once: a second call, from a second
  // signal, writes nothing. False when a write failed, then or before, or
  // the writing thread did not come back from its call in time: the file may
  // end inside a unit.
  bool write_out_at_signal() const;

 private:
  // 4 MiB from the heap (less under a limit on the address space:
  // large_buffer_size()), so that the file gets large pieces; the small one of
  // the object itself when that much memory is not to be had.
  static constexpr std::size_t kBigSize = 4 * 1024 * 1024;
  static constexpr std::size_t kSmallSize = 64 * 1024;

  // Runs `change` with the deadly signals held back.
  template <class Change>
  auto held(Change change);
  bool queued() const { return queue_ && queue_->started(); }
  std::size_t whole_units_end() const;  // the pending bytes that make whole units
  // Hands buf_[from, to) to the file, through the charset layer when there
  // is one; 0 or the errno. Async-signal-safe unless the layer needs iconv.
  int send(std::size_t from, std::size_t to) const;
  bool sent(int error);                // records a failure; false then
  void hand_pending(std::size_t end);  // queues buf_[wstart_, end); signals held by the caller
  bool write_out_full_buffer();        // up to the last whole unit; the rest moves to the front
  bool switch_buffers();  // with a writing thread: the full buffer queued, the other one filled next

  int fd_ = -1;
  const TextCharsetLayer* charset_ = nullptr;
  Units units_;
  std::size_t most_ = SIZE_MAX;  // bytes in one call at most
  int error_ = 0;
  std::size_t wlen_ = 0;    // bytes in the buffer
  std::size_t wstart_ = 0;  // those before it are queued: buf_[wstart_, wlen_) is pending
  std::unique_ptr<unsigned char[]> big_buf_;
  // With a writing thread: the second big buffer, filled while the thread
  // writes the first, and for each buffer the last piece queued from it.
  std::unique_ptr<WriteQueue> queue_;
  std::unique_ptr<unsigned char[]> spare_buf_;
  unsigned char* other_buf_ = nullptr;
  Ticket buf_ticket_ = 0, other_ticket_ = 0;
  mutable std::atomic<bool> written_at_signal_{false};  // the write-out at a signal has begun
  unsigned char* buf_ = small_buf_;
  std::size_t buf_size_ = kSmallSize;
  unsigned char small_buf_[kSmallSize];
};

}  // namespace l7
