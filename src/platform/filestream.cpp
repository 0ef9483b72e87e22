#include "platform/filestream.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include <fcntl.h>
#include <sys/uio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/process.h"
#include "platform/syscalls.h"

namespace l7 {
namespace {

bool is_text(FileStream::Mode m) { return m == FileStream::TextRead || m == FileStream::TextWrite; }

int open_flags(FileStream::Mode m) {
  switch (m) {
    case FileStream::TextRead:
    case FileStream::BinaryRead:
      return O_RDONLY;
    case FileStream::TextWrite:
    case FileStream::BinaryWrite:
      return O_WRONLY | O_CREAT | O_TRUNC;
    case FileStream::BinaryAppend:
      return O_WRONLY | O_CREAT | O_APPEND;
    case FileStream::BinaryReadWrite:
      return O_RDWR | O_CREAT;
  }
  return O_RDONLY;
}

FileIdentity::Type type_of(mode_t mode) {
  if (S_ISREG(mode)) return FileIdentity::Regular;
  if (S_ISCHR(mode)) return FileIdentity::CharDevice;
  if (S_ISDIR(mode)) return FileIdentity::Directory;
  return FileIdentity::Other;
}

bool identity_of(int result, const struct stat& sb, FileIdentity& id) {
  if (result != 0) return false;
  id.device = static_cast<unsigned long long>(sb.st_dev);
  id.inode = static_cast<unsigned long long>(sb.st_ino);
  id.type = type_of(sb.st_mode);
  return true;
}

}  // namespace

bool identify(int fd, FileIdentity& id) {
  struct stat sb;
  return identity_of(fstat(fd, &sb), sb, id);
}

bool identify(const char* name, FileIdentity& id) {
  struct stat sb;
  return identity_of(stat(name, &sb), sb, id);
}

FileStream::~FileStream() {
  if (is_open()) close();
}

void FileStream::open(const char* name, Mode mode, const char* text_charset) {
  open_with(name, mode, 0, text_charset);
}

void FileStream::open_keeping_contents(const char* name, Mode mode, const char* text_charset) {
  open_with(name, mode, O_TRUNC, text_charset);
}

bool FileStream::truncate() {
  if (!is_open()) return false;
  struct stat sb;
  // A device has nothing to empty. An empty file is left as it is: some
  // file systems write out a file that was emptied when it is closed,
  // which would keep the run waiting at its end.
  if (fstat(fd_, &sb) == 0 && (!S_ISREG(sb.st_mode) || sb.st_size == 0)) return true;
  return sys::ftruncate(fd_, 0) == 0;
}

void FileStream::open_with(const char* name, Mode mode, int extra_flags_off, const char* text_charset) {
  if (is_open()) {
    flags_ = Failed;
    return;
  }
  // Without waiting for a FIFO's other end; a terminal never becomes the
  // controlling one. Once open, reads and writes wait as usual.
  int fd = sys::open(name, (open_flags(mode) & ~extra_flags_off) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
  int error = fd < 0 ? errno : 0;
  bool fifo = false;
  if (fd >= 0) {
    struct stat sb;
    if (fstat(fd, &sb) != 0)
      error = errno;
    else if (S_ISDIR(sb.st_mode))
      error = EISDIR;
    else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
      error = errno;
    if (error != 0) {
      sys::close(fd);
      fd = -1;
    } else {
      fifo = S_ISFIFO(sb.st_mode);
    }
  }
  if (fd < 0) {
    flags_ = Bad;
    error_ = error;
    return;
  }
  if (!big_buf_) {
    big_buf_.reset(new (std::nothrow) unsigned char[kBigBufSize]);
    if (big_buf_) {
      buf_ = big_buf_.get();
      buf_size_ = kBigBufSize;
    }
  }
  fd_ = fd;
  mode_ = mode;
  flags_ = 0;
  write_failed_ = false;
  data_ended_ = false;
  translated_ = false;
  awaits_writer_ = fifo && (mode == TextRead || mode == BinaryRead);
  error_ = 0;
  line_feeds_ = 0;
  non_blank_ = false;
  rpos_ = rend_ = wlen_ = wstart_ = counted_ = 0;
  buf_ticket_ = other_ticket_ = 0;
  base_ = 0;
  last_byte_ = -1;
  subs_.clear();
  layer_subs_.clear();
  next_sub_ = 0;
  utf8_ = Utf8Probe();
  utf8_line_ = 0;
  charset_.reset();
  if (is_text(mode) && TextCharsetLayer::needed(text_charset))
    charset_ = std::make_unique<TextCharsetLayer>(text_charset, mode == TextRead);
  start_queue();
}

void FileStream::start_queue() {
  bool writes_only = mode_ == TextWrite || mode_ == BinaryWrite || mode_ == BinaryAppend;
  if (!background_writes() || !writes_only || charset_ || !big_buf_) return;
  if (!spare_buf_) spare_buf_.reset(new (std::nothrow) unsigned char[kBigBufSize]);
  if (!queue_) queue_.reset(new (std::nothrow) WriteQueue);
  if (!spare_buf_ || !queue_) return;  // short of memory: written from here
  other_buf_ = buf_ == big_buf_.get() ? spare_buf_.get() : big_buf_.get();
  queue_->start(fd_, most_per_write());
}

void FileStream::close() {
  if (!is_open()) {
    flags_ |= Failed;
    return;
  }
  bool ok = write_out();
  if (queue_) queue_->stop();
  if (sys::close(fd_) != 0) {
    error_ = errno;
    ok = false;
  }
  if (!ok) write_failed_ = true;
  fd_ = -1;
  rpos_ = rend_ = wlen_ = wstart_ = counted_ = 0;
  flags_ = ok ? 0u : static_cast<unsigned>(Bad);
}

std::size_t FileStream::most_per_write() const { return is_text(mode_) ? SIZE_MAX : kMostBinaryWrite; }

int FileStream::send_range(std::size_t from, std::size_t to) const {
  return charset_ ? charset_->write(fd_, buf_ + from, to - from) : write_fully(fd_, buf_ + from, to - from, most_per_write());
}

bool FileStream::sent(int error) {
  if (error == 0) return true;
  error_ = error;
  flags_ |= Bad;
  write_failed_ = true;
  return false;
}

bool FileStream::write_out() {
  if (queued() && !queue_->idle()) {
    DeadlySignalsHeld held;
    hand_pending(wlen_);
    int e = queue_->drain();
    wlen_ = wstart_ = 0;
    buf_ticket_ = other_ticket_ = 0;
    return sent(e);
  }
  // Nothing is in a writing thread's hands: the pending bytes go out from
  // here, which costs less than waking the thread for them.
  if (wlen_ == wstart_) return true;
  DeadlySignalsHeld held;
  int e = send_range(wstart_, wlen_);
  wlen_ = wstart_ = 0;
  buf_ticket_ = other_ticket_ = 0;
  return sent(e);
}

void FileStream::hand_pending(std::size_t end) {
  if (end <= wstart_) return;
  buf_ticket_ = queue_->hand(buf_ + wstart_, end - wstart_);
  wstart_ = end;
}

bool FileStream::switch_buffers() {
  DeadlySignalsHeld held;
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
  if (queue_->failure() == 0) return true;
  return sent(queue_->failure());
}

namespace {

// The line feeds among the n bytes at p, eight at a time.
std::uint64_t line_feeds_in(const unsigned char* p, std::size_t n) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full, kFeeds = 0x0A0A0A0A0A0A0A0Aull;
  std::uint64_t lines = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t v;
    std::memcpy(&v, p + i, 8);
    v ^= kFeeds;  // a line feed is now a zero byte
    // The top bit of each byte that is zero, and of no other.
    std::uint64_t zero = ~(((v & kLow7) + kLow7) | v | kLow7);
    lines += static_cast<std::uint64_t>(__builtin_popcountll(zero));
  }
  for (; i < n; ++i) lines += p[i] == 0x0A;
  return lines;
}

bool blank(unsigned char b) { return b == 0x20 || (b >= 0x09 && b <= 0x0D); }

}  // namespace

void FileStream::count_consumed(std::size_t upto) {
  if (mode_ != TextRead || upto <= counted_) return;
  line_feeds_ += line_feeds_in(buf_ + counted_, upto - counted_);
  for (std::size_t i = counted_; !non_blank_ && i < upto; ++i) non_blank_ = !blank(buf_[i]);
  counted_ = upto;
}

void FileStream::consume(std::size_t n, std::uint64_t line_feeds) {
  if (n == 0) return;
  count_consumed(rpos_);
  rpos_ += n;
  counted_ = rpos_;
  line_feeds_ += line_feeds;
  non_blank_ = true;
}

FileStream::Consumed FileStream::take_consumed() {
  count_consumed(rpos_);
  Consumed c{line_feeds_, non_blank_};
  non_blank_ = false;
  return c;
}

std::uint64_t FileStream::line() {
  count_consumed(rpos_);
  return line_feeds_ + 1;
}

std::uint64_t FileStream::line_at(std::size_t i) const {
  return line_feeds_ + 1 + (i > counted_ ? line_feeds_in(buf_ + counted_, i - counted_) : 0);
}

const unsigned char* FileStream::look_ahead(std::size_t n, std::size_t* got) {
  if (rend_ - rpos_ < n && is_open() && !data_ended_ && wlen_ == 0) {
    // The unread bytes move to the front and more are read behind them.
    count_consumed(rpos_);
    if (rpos_ > 0) last_byte_ = buf_[rpos_ - 1];
    std::size_t left = rend_ - rpos_;
    std::memmove(buf_, buf_ + rpos_, left);
    base_ += rpos_;
    rpos_ = counted_ = 0;
    rend_ = left;
    while (rend_ < n && append()) {
    }
  }
  std::size_t have = rend_ - rpos_;
  *got = have < n ? have : n;
  return buf_ + rpos_;
}

void FileStream::read_to_end() {
  rpos_ = rend_;
  while (fill()) rpos_ = rend_;
  utf8_.end();
}

std::size_t FileStream::whole_units_end() const {
  if (is_text(mode_)) {
    std::size_t end = wlen_;
    while (end > wstart_ && buf_[end - 1] != 0x0A) --end;
    return end;
  }
  return record_size_ ? wlen_ - (wlen_ - wstart_) % record_size_ : wlen_;
}

bool FileStream::write_out_full_buffer() {
  if (queued()) return switch_buffers();
  DeadlySignalsHeld held;
  std::size_t whole = whole_units_end();
  if (whole == 0) whole = wlen_;  // one unit longer than the buffer goes out in pieces
  int e = send(whole);
  std::size_t rest = e == 0 ? wlen_ - whole : 0;
  std::memmove(buf_, buf_ + whole, rest);
  wlen_ = rest;
  return sent(e);
}

void FileStream::write_out_whole_units() const {
  if (fd_ < 0 || rend_ > 0) return;
  // What the writing thread has not written comes first; when it cannot
  // go out, nothing behind it may.
  if (queued() && !queue_->write_out_at_signal()) return;
  if (wlen_ == wstart_) return;
  // Only the table conversion is safe in a signal handler; a stream that
  // needs iconv gives its pending text up.
  if (charset_ && !charset_->signal_safe()) return;
  (void)send_range(wstart_, whole_units_end());
}

bool FileStream::drop_read_ahead() {
  std::size_t ahead = rend_ - rpos_;
  count_consumed(rpos_);
  rpos_ = rend_ = counted_ = 0;
  if (ahead == 0) return true;
  return lseek(fd_, -static_cast<off_t>(ahead), SEEK_CUR) >= 0;
}

void FileStream::read_failed(int error) {
  flags_ |= Bad;
  error_ = error;
  throw ReadFailed{this, error};
}

void FileStream::wait_for_writer() {
  awaits_writer_ = false;
  // Data, or a writer that came and went, ends the wait; a failed poll
  // leaves it to the read.
  struct pollfd p = {fd_, POLLIN, 0};
  sys::poll(&p, 1, -1);
}

bool FileStream::fill() {
  if (!is_open() || data_ended_) return false;
  if (wlen_ > 0 && !write_out()) return false;
  count_consumed(rpos_);
  if (rend_ > 0) last_byte_ = buf_[rend_ - 1];
  base_ += rend_;
  rpos_ = rend_ = counted_ = 0;
  translated_ = false;
  return append();
}

bool FileStream::append() {
  if (!is_open() || data_ended_) return false;
  if (awaits_writer_) wait_for_writer();
  for (;;) {
    unsigned char* at = buf_ + rend_;
    std::size_t room = buf_size_ - rend_;
    ssize_t r;
    if (charset_) {
      layer_subs_.clear();
      r = charset_->read(fd_, at, room, layer_subs_);
    } else {
      r = sys::read(fd_, at, room);
    }
    if (r < 0) read_failed(errno);
    if (r == 0) return false;
    std::size_t n = static_cast<std::size_t>(r);
    if (mode_ == TextRead) {
      // Text mode: carriage returns vanish and 0x1A ends the data for good;
      // a piece with neither stays as it was read.
      std::size_t j = 0;
      std::size_t k = 0;  // the next of the layer's substitutes
      std::size_t first_new = subs_.size();
      if (layer_subs_.empty() && !std::memchr(at, 0x0D, n) && !std::memchr(at, 0x1A, n)) {
        j = n;
      } else {
        translated_ = true;
        for (std::size_t i = 0; i < n; ++i) {
          unsigned char b = at[i];
          if (b == 0x1A) {
            data_ended_ = true;
            break;
          }
          if (k < layer_subs_.size() && layer_subs_[k].at == i) {
            subs_.push_back({base_ + rend_ + j, 0, layer_subs_[k].lacking});
            ++k;
          }
          if (b != 0x0D) at[j++] = b;
        }
      }
      n = j;
      // The lines of the new substitutes, counted over the bytes before them.
      std::size_t from = counted_;
      std::uint64_t lines = line_feeds_ + 1;
      for (std::size_t s = first_new; s < subs_.size(); ++s) {
        std::size_t i = static_cast<std::size_t>(subs_[s].at - base_);
        if (i > from) {
          lines += line_feeds_in(buf_ + from, i - from);
          from = i;
        }
        subs_[s].line = lines;
      }
      if (!charset_ && utf8_.valid()) {
        std::size_t first = utf8_.feed(at, n);
        if (first != Utf8Probe::kNone) utf8_line_ = line_at(rend_ + first);
      }
      if (n == 0) {
        if (data_ended_) return false;
        continue;  // a chunk of carriage returns only
      }
    }
    rend_ += n;
    return true;
  }
}

std::size_t FileStream::read_bytes(void* dst, std::size_t n) {
  if (!good()) return 0;
  unsigned char* out = static_cast<unsigned char*>(dst);
  std::size_t got = 0;
  while (got < n) {
    if (rpos_ == rend_) {
      if (mode_ != TextRead && is_open() && n - got >= buf_size_) {
        // A large binary transfer skips the buffer: nothing is read ahead,
        // so the position stays where the program's reads ended.
        if (wlen_ > 0 && !write_out()) break;
        rpos_ = rend_ = counted_ = 0;
        if (awaits_writer_) wait_for_writer();
        ssize_t r = sys::read(fd_, out + got, n - got);
        if (r < 0) read_failed(errno);
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
        continue;
      }
      if (!fill()) break;
    }
    std::size_t take = rend_ - rpos_;
    if (take > n - got) take = n - got;
    std::memcpy(out + got, buf_ + rpos_, take);
    rpos_ += take;
    got += take;
  }
  if (got < n) flags_ |= End | Failed;
  return got;
}

std::int64_t FileStream::read_at(std::int64_t offset, void* dst, std::size_t n) const {
  if (!is_open()) return -1;
  std::size_t done = 0;
  while (done < n) {
    off_t at = static_cast<off_t>(offset) + static_cast<off_t>(done);
    auto got = sys::retried([&] { return ::pread(fd_, static_cast<char*>(dst) + done, n - done, at); });
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<std::int64_t>(done);
}

std::int64_t FileStream::file_size() const {
  struct stat sb;
  if (!is_open() || fstat(fd_, &sb) != 0) return -1;
  return static_cast<std::int64_t>(sb.st_size);
}

void FileStream::put_raw(const unsigned char* bytes, std::size_t n) {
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

void FileStream::write(const void* src, std::size_t n) {
  if (!is_open() || (flags_ & (Failed | Bad))) return;
  if (rend_ > 0) {
    // Switching from reading to writing: the write goes to the byte after
    // the last one the program read, not behind the read-ahead.
    if (!drop_read_ahead()) {
      sent(errno);
      return;
    }
  }
  const unsigned char* bytes = static_cast<const unsigned char*>(src);
  if (!is_text(mode_)) {
    put_raw(bytes, n);
    return;
  }
  static const unsigned char kCrLf[2] = {0x0D, 0x0A};
  const unsigned char* end = bytes + n;
  while (!(flags_ & Bad)) {
    const void* lf = std::memchr(bytes, 0x0A, static_cast<std::size_t>(end - bytes));
    if (!lf) {
      put_raw(bytes, static_cast<std::size_t>(end - bytes));
      break;
    }
    const unsigned char* at = static_cast<const unsigned char*>(lf);
    put_raw(bytes, static_cast<std::size_t>(at - bytes));
    put_raw(kCrLf, 2);
    bytes = at + 1;
  }
}

void FileStream::write_as_stored(const void* src, std::size_t n) {
  if (!is_open() || (flags_ & (Failed | Bad))) return;
  if (rend_ > 0 && !drop_read_ahead()) {
    sent(errno);
    return;
  }
  put_raw(static_cast<const unsigned char*>(src), n);
}

FileStream::Ticket FileStream::write_shared(const void* src, std::size_t n) {
  if (!is_open() || (flags_ & (Failed | Bad)) || n == 0) return 0;
  if (charset_ || rend_ > 0) {
    write_as_stored(src, n);
    return 0;
  }
  if (queued()) {
    if (wlen_ > wstart_) {
      DeadlySignalsHeld held;
      hand_pending(wlen_);
    }
    return queue_->hand(src, n);
  }
  // Both pieces in one call, which a signal does not cut in two.
  DeadlySignalsHeld held;
  iovec iov[2] = {{buf_, wlen_}, {const_cast<void*>(src), n}};
  int e = 0;
  for (int first = wlen_ ? 0 : 1; first < 2;) {
    ssize_t w = sys::retried([&] { return ::writev(fd_, iov + first, 2 - first); });
    if (w <= 0) {
      e = w < 0 ? errno : ENOSPC;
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
  sent(e);
  return 0;
}

void FileStream::write_at(std::int64_t offset, const void* src, std::size_t n) {
  if (!is_open() || (flags_ & (Failed | Bad))) return;
  if (!write_out()) return;
  sent(pwrite_fully(fd_, src, n, static_cast<off_t>(offset)));
}

void FileStream::flush() {
  if (!is_open()) return;
  if (queued() && !queue_->idle()) {
    {
      DeadlySignalsHeld held;
      hand_pending(wlen_);
    }
    queue_->wake();
  } else {
    write_out();
  }
}

void FileStream::seek(std::int64_t offset) {
  if ((flags_ & Bad) || !is_open()) {
    flags_ |= Failed;
    return;
  }
  if (!write_out()) {
    flags_ |= Failed;
    return;
  }
  if (!drop_read_ahead() || lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
    flags_ |= Failed;
    return;
  }
  data_ended_ = false;
}

}  // namespace l7
