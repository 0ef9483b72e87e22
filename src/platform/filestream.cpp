#include "platform/filestream.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <initializer_list>
#include <new>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/charset.h"
#include "platform/write_fully.h"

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

// Holds back the signals at which the process writes out its streams while
// a write-out changes what is pending, so that the handler never sees bytes
// already written as still pending, nor hands them to the file twice.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&held, sig);
    sigprocmask(SIG_BLOCK, &held, &before_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t before_;
};

}  // namespace

std::string FileStream::text_charset_;

void FileStream::set_text_charset(const std::string& charset) { text_charset_ = charset; }

FileStream::~FileStream() {
  if (is_open()) close();
}

void FileStream::open(const char* name, Mode mode) { open_with(name, mode, 0); }

void FileStream::open_keeping_contents(const char* name, Mode mode) { open_with(name, mode, O_TRUNC); }

bool FileStream::truncate() {
  if (!is_open()) return false;
  struct stat sb;
  if (fstat(fd_, &sb) == 0 && !S_ISREG(sb.st_mode)) return true;  // a device has nothing to empty
  int r;
  do {
    r = ::ftruncate(fd_, 0);
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

int FileStream::lock_exclusive() const {
  if (!is_open()) {
    errno = EBADF;
    return -1;
  }
  int holder = fcntl(fd_, F_DUPFD_CLOEXEC, 3);
  if (holder < 0) return -1;
  int r;
  do {
    r = flock(holder, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    int saved = errno;
    ::close(holder);
    errno = saved;
    return -1;
  }
  return holder;
}

void FileStream::open_with(const char* name, Mode mode, int extra_flags_off) {
  if (is_open()) {
    flags_ = Failed;
    return;
  }
  int fd;
  do {
    fd = ::open(name, (open_flags(mode) & ~extra_flags_off) | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  int error = fd < 0 ? errno : 0;
  struct stat sb;
  if (fd >= 0 && (fstat(fd, &sb) != 0 || S_ISDIR(sb.st_mode))) {
    error = S_ISDIR(sb.st_mode) ? EISDIR : errno;
    ::close(fd);
    fd = -1;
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
  error_ = 0;
  line_feeds_ = 0;
  ink_ = false;
  rpos_ = rend_ = wlen_ = counted_ = 0;
  converter_.reset();
  raw_len_ = 0;
  raw_ended_ = false;
  if (is_text(mode) && !text_charset_.empty()) {
    if (mode == TextRead) {
      converter_ = std::make_unique<Converter>(text_charset_.c_str(), "CP866");
      if (!raw_) raw_ = std::make_unique<unsigned char[]>(kSmallBufSize);
    } else {
      converter_ = std::make_unique<Converter>("CP866", text_charset_.c_str());
    }
  }
}

void FileStream::close() {
  if (!is_open()) {
    flags_ |= Failed;
    return;
  }
  bool ok = write_out();
  if (::close(fd_) != 0 && errno != EINTR) {
    error_ = errno;
    ok = false;
  }
  if (!ok) write_failed_ = true;
  fd_ = -1;
  rpos_ = rend_ = wlen_ = counted_ = 0;
  flags_ = ok ? 0u : static_cast<unsigned>(Bad);
}

int FileStream::send(std::size_t n) const {
  if (!converter_) return write_fully(fd_, buf_, n);
  const char* in = reinterpret_cast<const char*>(buf_);
  char out[16 * 1024];
  while (n > 0) {
    std::size_t made = converter_->run(&in, &n, out, sizeof out, true);
    if (int e = write_fully(fd_, out, made)) return e;
  }
  return 0;
}

bool FileStream::sent(int error) {
  if (error == 0) return true;
  error_ = error;
  flags_ |= Bad;
  write_failed_ = true;
  return false;
}

bool FileStream::write_out() {
  if (wlen_ == 0) return true;
  SignalsHeld held;
  int e = send(wlen_);
  wlen_ = 0;
  return sent(e);
}

void FileStream::count_consumed(std::size_t upto) {
  if (mode_ != TextRead) return;
  std::uint64_t lines = 0;
  bool ink = false;
  for (std::size_t i = counted_; i < upto; ++i) {
    unsigned char b = buf_[i];
    lines += b == 0x0A;
    ink |= b != 0x20 && (b < 0x09 || b > 0x0D);
  }
  line_feeds_ += lines;
  ink_ = ink_ || ink;
  counted_ = upto;
}

FileStream::Account FileStream::take_account() {
  count_consumed(rpos_);
  Account a{line_feeds_, ink_};
  ink_ = false;
  return a;
}

std::size_t FileStream::whole_units_end() const {
  if (is_text(mode_)) {
    std::size_t end = wlen_;
    while (end > 0 && buf_[end - 1] != 0x0A) --end;
    return end;
  }
  return record_size_ ? wlen_ - wlen_ % record_size_ : wlen_;
}

bool FileStream::write_out_full_buffer() {
  SignalsHeld held;
  std::size_t whole = whole_units_end();
  if (whole == 0) whole = wlen_;  // one unit longer than the buffer goes out in pieces
  int e = send(whole);
  std::size_t rest = e == 0 ? wlen_ - whole : 0;
  std::memmove(buf_, buf_ + whole, rest);
  wlen_ = rest;
  return sent(e);
}

void FileStream::write_out_whole_units() const {
  if (fd_ < 0 || wlen_ == 0 || rend_ > 0) return;
  // Only the table conversion is safe in a signal handler; a stream that
  // needs iconv gives its pending text up.
  if (converter_ && !converter_->by_table()) return;
  (void)send(whole_units_end());
}

bool FileStream::drop_read_ahead() {
  std::size_t ahead = rend_ - rpos_;
  count_consumed(rpos_);
  rpos_ = rend_ = counted_ = 0;
  if (ahead == 0) return true;
  return lseek(fd_, -static_cast<off_t>(ahead), SEEK_CUR) >= 0;
}

bool FileStream::fill() {
  if (!is_open() || data_ended_) return false;
  if (wlen_ > 0 && !write_out()) return false;
  count_consumed(rpos_);
  rpos_ = rend_ = counted_ = 0;
  for (;;) {
    std::size_t n;
    if (converter_) {
      n = read_converted();
      if (n == 0) return false;
    } else {
      ssize_t r = ::read(fd_, buf_, buf_size_);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      n = static_cast<std::size_t>(r);
    }
    if (mode_ == TextRead) {
      // Text mode: carriage returns vanish and 0x1A ends the data for good.
      std::size_t j = 0;
      for (std::size_t i = 0; i < n; ++i) {
        unsigned char b = buf_[i];
        if (b == 0x1A) {
          data_ended_ = true;
          break;
        }
        if (b != 0x0D) buf_[j++] = b;
      }
      n = j;
      if (n == 0) {
        if (data_ended_) return false;
        continue;  // a chunk of carriage returns only
      }
    }
    rend_ = n;
    return true;
  }
}

std::size_t FileStream::read_converted() {
  for (;;) {
    if (!raw_ended_ && raw_len_ < kSmallBufSize) {
      ssize_t r = ::read(fd_, raw_.get() + raw_len_, kSmallBufSize - raw_len_);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0)
        raw_ended_ = true;
      else
        raw_len_ += static_cast<std::size_t>(r);
    }
    if (raw_len_ == 0) return 0;
    const char* in = reinterpret_cast<const char*>(raw_.get());
    std::size_t left = raw_len_;
    std::size_t n = converter_->run(&in, &left, reinterpret_cast<char*>(buf_), buf_size_, raw_ended_);
    std::memmove(raw_.get(), in, left);
    raw_len_ = left;
    if (n > 0) return n;
    if (raw_ended_ && raw_len_ == 0) return 0;
  }
}

void FileStream::read_record(void* dst, std::size_t n) { read_bytes(dst, n); }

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
        ssize_t r = ::read(fd_, out + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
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

void FileStream::write_at(std::int64_t offset, const void* src, std::size_t n) {
  if (!is_open() || (flags_ & (Failed | Bad))) return;
  if (wlen_ > 0 && !write_out()) return;
  const unsigned char* bytes = static_cast<const unsigned char*>(src);
  while (n > 0) {
    ssize_t w = ::pwrite(fd_, bytes, n, static_cast<off_t>(offset));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      sent(w < 0 ? errno : ENOSPC);
      return;
    }
    bytes += w;
    n -= static_cast<std::size_t>(w);
    offset += w;
  }
}

void FileStream::flush() {
  if (is_open() && wlen_ > 0) write_out();
}

void FileStream::seek(std::int64_t offset, Whence whence) {
  if ((flags_ & Bad) || !is_open()) {
    flags_ |= Failed;
    return;
  }
  if (wlen_ > 0 && !write_out()) {
    flags_ |= Failed;
    return;
  }
  if (!drop_read_ahead() ||
      lseek(fd_, static_cast<off_t>(offset), whence == FromStart ? SEEK_SET : SEEK_CUR) < 0) {
    flags_ |= Failed;
    return;
  }
  data_ended_ = false;
}

}  // namespace l7
