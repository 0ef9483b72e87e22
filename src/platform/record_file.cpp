/*
 * Buffers reads and passes appended records on to an OutputBuffer, with the File and the state
 * flags common to both sides. Reading consumes the window between rpos_ and rend_, which fill()
 * reloads once it is empty. Appended records go through out_, started by open() and finished by
 * close() while the descriptor is still open. Failures collect in flags_, which stops later
 * transfers, and in write_error_, which makes close() trim the file.
 */
#include "platform/record_file.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "platform/address_space.h"

namespace l7 {
namespace {

File::Access access_of(RecordFile::Mode mode) {
  switch (mode) {
    case RecordFile::Read:
      return File::Read;
    case RecordFile::Create:
    case RecordFile::Append:
      return File::Write;
    case RecordFile::Update:
      break;
  }
  return File::ReadWrite;
}

}  // namespace

int RecordFile::open(const char* name, Mode mode, bool background, ReadFailure on_read_failure) {
  if (file_.is_open()) {
    flags_ |= Failed;
    return EBUSY;
  }
  // Reset before the open is tried, so that after a failed one written_end() does not report the
  // previous file's end.
  write_end_ = -1;
  if (int error = file_.open(name, access_of(mode))) {
    flags_ = Bad;
    return error;
  }
  // Appends start at the end found now; a file of no size (a device, a
  // FIFO) has no position to move to.
  std::int64_t end = mode == Append ? file_.size() : 0;
  if (end > 0 && !file_.seek(end)) {
    // Taken before the close, which may set errno itself.
    int error = errno;
    file_.close();
    flags_ = Bad;
    return error;
  }
  failures_.start(name, on_read_failure);
  flags_ = 0;
  write_error_ = 0;
  rpos_ = rend_ = 0;
  bool reads = mode == Read || mode == Update;
  if (reads && !big_buf_) {
    big_buf_.reset(new (std::nothrow) unsigned char[large_buffer_size(kBigSize)]);
    if (big_buf_) {
      buf_ = big_buf_.get();
      buf_size_ = large_buffer_size(kBigSize);
    }
  }
  // False for Update too: its writes bypass out_, so error() must not report what out_ kept from
  // an earlier open.
  writes_ = !reads;
  if (writes_) {
    write_end_ = end;
    out_.start(file_.descriptor(), nullptr, OutputBuffer::Units{false, record_size_}, kMostWrite, background);
  }
  return 0;
}

void RecordFile::close() {
  if (!file_.is_open()) {
    flags_ |= Failed;
    return;
  }
  // Finished first, so that no pending write can lengthen the file again after the cut.
  int written = writes_ ? out_.finish() : 0;
  if (written || write_error_) cut_back();
  int closed = file_.close();
  if (closed) write_error_ = closed;
  rpos_ = rend_ = 0;
  flags_ = written || closed ? static_cast<unsigned>(Bad) : 0u;
}

bool RecordFile::append_at(std::int64_t offset) {
  if (!writes_ || !file_.is_open() || (flags_ & (Failed | Bad)) || !file_.seek(offset)) {
    flags_ |= Bad;
    return false;
  }
  write_end_ = offset;
  return true;
}

// With records of 100 bytes, a size of 1050 and write_end_ at 1200, the end is 1050, less the
// remainder 50: cut to 1000. Without a write_end_ (Update) the size alone counts.
void RecordFile::cut_back() const {
  std::int64_t size = file_.size();
  if (size < 0) return;
  std::int64_t end = write_end_ >= 0 && write_end_ < size ? write_end_ : size;
  end -= end % static_cast<std::int64_t>(record_size_);
  if (end < size) file_.cut(end);
}

int RecordFile::error() const {
  if (write_error_) return write_error_;
  return writes_ ? out_.error() : 0;
}

bool RecordFile::fill() {
  if (!file_.is_open()) return false;
  rpos_ = rend_ = 0;
  long r = file_.read(buf_, buf_size_);
  if (r < 0) {
    read_failed(errno);
    return false;  // held: the data ends here
  }
  rend_ = static_cast<std::size_t>(r);
  return r > 0;
}

bool RecordFile::more() { return good() && (rpos_ < rend_ || fill()); }

std::size_t RecordFile::read_bytes(void* dst, std::size_t n) {
  if (!good()) return 0;
  unsigned char* out = static_cast<unsigned char*>(dst);
  std::size_t got = 0;
  while (got < n) {
    if (rpos_ == rend_) {
      if (file_.is_open() && n - got >= buf_size_) {
        // A large transfer skips the buffer: nothing is read ahead, so the
        // position stays where the program's reads ended.
        rpos_ = rend_ = 0;
        long r = file_.read(out + got, n - got);
        if (r < 0) read_failed(errno);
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
  // A failed read ends here too, with Bad already set by read_failed().
  if (got < n) flags_ |= End | Failed;
  return got;
}

// End and Failed stay set after a successful move, so reading resumes only once
// clear_end_and_failed() is called.
void RecordFile::seek(std::int64_t offset) {
  if ((flags_ & Bad) || !file_.is_open()) {
    flags_ |= Failed;
    return;
  }
  rpos_ = rend_ = 0;
  if (!file_.seek(offset)) flags_ |= Failed;
}

// Bytes already read ahead keep their old content until a seek or refill replaces them.
void RecordFile::write_at(std::int64_t offset, const void* src, std::size_t n) {
  if (!file_.is_open() || (flags_ & (Failed | Bad))) return;
  if (int error = file_.write_at(offset, src, n)) {
    write_error_ = error;
    flags_ |= Bad;
  }
}

}  // namespace l7
