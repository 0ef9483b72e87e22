#include "platform/filestream.h"

#include <cerrno>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace

FileStream::~FileStream() {
  if (is_open()) close();
}

void FileStream::open(const char* name, Mode mode) {
  if (is_open()) {
    flags_ = Failed;
    return;
  }
  int fd;
  do {
    fd = ::open(name, open_flags(mode) | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  struct stat sb;
  if (fd >= 0 && (fstat(fd, &sb) != 0 || S_ISDIR(sb.st_mode))) {
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) {
    flags_ = Bad;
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
  rpos_ = rend_ = wlen_ = 0;
}

void FileStream::close() {
  if (!is_open()) {
    flags_ |= Failed;
    return;
  }
  bool ok = write_out();
  if (::close(fd_) != 0 && errno != EINTR) ok = false;
  if (!ok) write_failed_ = true;
  fd_ = -1;
  rpos_ = rend_ = wlen_ = 0;
  flags_ = ok ? 0u : static_cast<unsigned>(Bad);
}

bool FileStream::write_out() {
  std::size_t done = 0;
  bool ok = true;
  while (done < wlen_) {
    ssize_t w = ::write(fd_, buf_ + done, wlen_ - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(w);
  }
  wlen_ = 0;
  if (!ok) {
    flags_ |= Bad;
    write_failed_ = true;
  }
  return ok;
}

bool FileStream::drop_read_ahead() {
  std::size_t ahead = rend_ - rpos_;
  rpos_ = rend_ = 0;
  if (ahead == 0) return true;
  return lseek(fd_, -static_cast<off_t>(ahead), SEEK_CUR) >= 0;
}

bool FileStream::fill() {
  if (!is_open() || data_ended_) return false;
  if (wlen_ > 0 && !write_out()) return false;
  rpos_ = rend_ = 0;
  for (;;) {
    ssize_t r = ::read(fd_, buf_, buf_size_);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    std::size_t n = static_cast<std::size_t>(r);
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
        rpos_ = rend_ = 0;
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
    if (wlen_ == buf_size_ && !write_out()) return;
    std::size_t take = buf_size_ - wlen_;
    if (take > n) take = n;
    std::memcpy(buf_ + wlen_, bytes, take);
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
      flags_ |= Bad;
      write_failed_ = true;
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
    flags_ |= Bad;
    write_failed_ = true;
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
      flags_ |= Bad;
      write_failed_ = true;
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
