#include "platform/output_buffer.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include <sys/uio.h>

#include "platform/address_space.h"
#include "platform/process.h"
#include "platform/syscalls.h"

namespace l7 {

OutputBuffer::~OutputBuffer() {
  if (queue_) queue_->stop();
}

template <class Change>
auto OutputBuffer::held(Change change) {
  DeadlySignalsHeld hold;
  return change();
}

void OutputBuffer::start(int fd, const TextCharsetLayer* charset, Units units, std::size_t most, bool background) {
  if (!big_buf_) {
    big_buf_.reset(new (std::nothrow) unsigned char[large_buffer_size(kBigSize)]);
    if (big_buf_) {
      buf_ = big_buf_.get();
      buf_size_ = large_buffer_size(kBigSize);
    }
  }
  fd_ = fd;
  charset_ = charset;
  units_ = units;
  most_ = most;
  error_ = 0;
  wlen_ = wstart_ = 0;
  buf_ticket_ = other_ticket_ = 0;
  if (!background || charset || !big_buf_) return;
  if (!spare_buf_) spare_buf_.reset(new (std::nothrow) unsigned char[large_buffer_size(kBigSize)]);
  if (!queue_) queue_.reset(new (std::nothrow) WriteQueue);
  if (!spare_buf_ || !queue_) return;  // short of memory: written from here
  other_buf_ = buf_ == big_buf_.get() ? spare_buf_.get() : big_buf_.get();
  queue_->start(fd, most);
}

int OutputBuffer::finish() {
  write_out();
  if (queue_) queue_->stop();
  fd_ = -1;
  int error = error_;
  wlen_ = wstart_ = 0;
  return error;
}

void OutputBuffer::give_back() {
  if (fd_ >= 0) return;
  error_ = error();
  queue_.reset();
  spare_buf_.reset();
  big_buf_.reset();
  other_buf_ = nullptr;
  buf_ = small_buf_;
  buf_size_ = kSmallSize;
}

int OutputBuffer::send(std::size_t from, std::size_t to) const {
  return charset_ ? charset_->write(fd_, buf_ + from, to - from) : write_fully(fd_, buf_ + from, to - from, most_);
}

bool OutputBuffer::sent(int error) {
  if (error == 0) return true;
  error_ = error;
  return false;
}

bool OutputBuffer::write_out() {
  if (queued() && !queue_->idle()) {
    return held([&] {
      hand_pending(wlen_);
      int e = queue_->drain();
      wlen_ = wstart_ = 0;
      buf_ticket_ = other_ticket_ = 0;
      return sent(e);
    });
  }
  // Nothing is in a writing thread's hands: the pending bytes go out from
  // here, which costs less than waking the thread for them.
  if (wlen_ == wstart_) return true;
  return held([&] {
    int e = send(wstart_, wlen_);
    wlen_ = wstart_ = 0;
    buf_ticket_ = other_ticket_ = 0;
    return sent(e);
  });
}

void OutputBuffer::hand_pending(std::size_t end) {
  if (end <= wstart_) return;
  buf_ticket_ = queue_->hand(buf_ + wstart_, end - wstart_);
  wstart_ = end;
}

std::size_t OutputBuffer::whole_units_end() const {
  if (units_.lines) {
    std::size_t end = wlen_;
    while (end > wstart_ && buf_[end - 1] != 0x0A) --end;
    return end;
  }
  return units_.record_size ? wlen_ - (wlen_ - wstart_) % units_.record_size : wlen_;
}

bool OutputBuffer::switch_buffers() {
  return held([&] {
    std::size_t whole = whole_units_end();
    if (whole == 0) whole = wlen_;  // one unit longer than the buffer goes out in pieces
    hand_pending(whole);
    // The spare buffer takes bytes again once the thread has written it.
    queue_->wait_written(other_ticket_);
    std::swap(buf_, other_buf_);
    std::swap(buf_ticket_, other_ticket_);
    buf_ticket_ = 0;
    std::size_t rest = wlen_ - whole;
    std::memcpy(buf_, other_buf_ + whole, rest);
    wstart_ = 0;
    wlen_ = rest;
    return queue_->failure() == 0 || sent(queue_->failure());
  });
}

bool OutputBuffer::write_out_full_buffer() {
  if (queued()) return switch_buffers();
  return held([&] {
    std::size_t whole = whole_units_end();
    if (whole == 0) whole = wlen_;  // one unit longer than the buffer goes out in pieces
    int e = send(0, whole);
    std::size_t rest = e == 0 ? wlen_ - whole : 0;
    std::memmove(buf_, buf_ + whole, rest);
    wlen_ = rest;
    return sent(e);
  });
}

void OutputBuffer::put(const void* src, std::size_t n) {
  if (fd_ < 0 || failed()) return;
  const unsigned char* bytes = static_cast<const unsigned char*>(src);
  while (n > 0) {
    if (wlen_ == buf_size_ && !write_out_full_buffer()) return;
    std::size_t take = buf_size_ - wlen_;
    if (take > n) take = n;
    std::memcpy(buf_ + wlen_, bytes, take);
    // The bytes are in place before a signal handler can count them pending.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    wlen_ += take;
    bytes += take;
    n -= take;
  }
}

OutputBuffer::Ticket OutputBuffer::put_shared(const void* src, std::size_t n) {
  if (fd_ < 0 || failed() || n == 0) return 0;
  if (charset_) {
    put(src, n);
    return 0;
  }
  if (queued()) {
    if (wlen_ > wstart_) held([&] { hand_pending(wlen_); });
    return queue_->hand(src, n);
  }
  // Both pieces in one call, which a signal does not cut in two.
  int e = held([&] {
    iovec iov[2] = {{buf_, wlen_}, {const_cast<void*>(src), n}};
    int error = 0;
    for (int first = wlen_ ? 0 : 1; first < 2;) {
      ssize_t w = sys::retried([&] { return ::writev(fd_, iov + first, 2 - first); });
      if (w <= 0) {
        error = w < 0 ? errno : ENOSPC;
        break;
      }
      for (std::size_t left = static_cast<std::size_t>(w); left > 0 && first < 2;) {
        std::size_t take = left < iov[first].iov_len ? left : iov[first].iov_len;
        iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + take;
        iov[first].iov_len -= take;
        left -= take;
        if (iov[first].iov_len == 0) ++first;
      }
    }
    wlen_ = 0;
    return error;
  });
  sent(e);
  return 0;
}

void OutputBuffer::flush() {
  if (fd_ < 0) return;
  if (queued() && !queue_->idle()) {
    held([&] { hand_pending(wlen_); });
    queue_->wake();
  } else {
    write_out();
  }
}

bool OutputBuffer::write_out_at_signal() const {
  if (fd_ < 0 || written_at_signal_.exchange(true)) return true;
  // What the writing thread has not written comes first; when it cannot
  // go out, nothing behind it may.
  if (queued() && !queue_->write_out_at_signal()) return false;
  if (error_ != 0) return false;
  if (wlen_ == wstart_) return true;
  // Only the table conversion is safe in a signal handler; a stream that
  // needs iconv gives its pending text up.
  if (charset_ && !charset_->signal_safe()) return true;
  return send(wstart_, whole_units_end()) == 0;
}

}  // namespace l7
