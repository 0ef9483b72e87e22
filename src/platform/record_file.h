// A file of fixed-size records: read through a large buffer or taken out of
// it in place, read at any record from several threads, appended to in whole
// records at an offset of its own (through a writing thread of its own when
// it may have one), and written in place one record at a time. After a
// failed write it is cut back to whole records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/file.h"
#include "platform/output_buffer.h"

namespace l7 {

class RecordFile {
 public:
  // Read: only read. Create: written from its start (the caller empties it
  // with truncate()). Append: written from the end found at the open, or
  // from where append_at() puts it, wherever the file's end goes meanwhile.
  // Update: read, and written in place.
  enum Mode { Read, Create, Append, Update };
  // The state of the reading: the data ended, a read came short, a read or
  // a write failed.
  enum Flag : unsigned { End = 1, Failed = 2, Bad = 4 };

  // Records of `record_size` bytes.
  explicit RecordFile(std::size_t record_size) : record_size_(record_size) {}
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;
  ~RecordFile() { close(); }

  // Opens `name` in `mode`, its contents kept; with `background`, a file that
  // is only written goes through a thread of its own when one can be had. A
  // read that fails calls `on_read_failure`. 0, or the errno of the failure.
  int open(const char* name, Mode mode, bool background, ReadFailure on_read_failure);
  bool truncate() { return file_.truncate(); }
  // Append: the records go to the file from `offset` on; called before the
  // first write. False, and the file bad, when the position is refused.
  bool append_at(std::int64_t offset);
  // Writes out what is pending and closes. When a write failed since the
  // open, the file is first cut back to its whole records (cut_back()).
  void close();
  // Once closed: the buffers and the thread of the writes are given back,
  // for a file that is written through them no more (writes in place need
  // none); a later open for writing takes them again.
  void give_back_write_buffers() {
    if (!file_.is_open()) out_.give_back();
  }
  bool is_open() const { return file_.is_open(); }
  const File& file() const { return file_; }

  bool good() const { return flags_ == 0; }
  void clear_end_and_failed() { flags_ &= ~(End | Failed); }
  // Whether a byte is left to read: false at the end of the data, or when
  // the reading is not good.
  bool more();
  // The unread bytes of the read buffer, and taking the first n of them as
  // read_bytes() would.
  const unsigned char* buffered(std::size_t* n) const {
    *n = rend_ - rpos_;
    return buf_ + rpos_;
  }
  void skip_buffered(std::size_t n) { rpos_ += n; }
  // When good, copies up to n bytes and returns how many; a short transfer
  // sets End and Failed. Large transfers go straight from the file to `dst`.
  std::size_t read_bytes(void* dst, std::size_t n);
  // While held, a read that fails ends the data as its end does and keeps
  // its errno (from the hold's start on), instead of telling it; the reader
  // tells it with tell_read_failure() where the failure belongs. Not held
  // after open().
  void hold_read_failures(bool held) { failures_.hold(held); }
  int held_read_error() const { return failures_.held_error(); }
  [[noreturn]] void tell_read_failure(int error) {
    flags_ |= Bad;
    failures_.tell(error);
  }
  // Moves the position to `offset` bytes from the start, dropping what was
  // read ahead; Failed when Bad is set or the move is refused.
  void seek(std::int64_t offset);
  // File::read_at and File::size.
  std::int64_t read_at(std::int64_t offset, void* dst, std::size_t n) const {
    return file_.read_at(offset, dst, n);
  }
  std::int64_t file_size() const { return file_.size(); }

  // Queues n bytes of whole records behind the pending ones.
  void write(const void* records, std::size_t n) {
    if (flags_ & (Failed | Bad)) return;
    // Counted first: a cut at a signal never falls short of what it finds written.
    write_end_ += static_cast<std::int64_t>(n);
    out_.put(records, n);
  }
  // Create and Append: the offset behind the last record queued since the
  // open, where the file ends once they are written out; kept after the
  // close. -1 for a file that is read.
  std::int64_t written_end() const { return write_end_; }
  // n bytes at `offset` in one system call, past the buffer; refused as
  // write() is; Bad when they cannot all be written.
  void write_at(std::int64_t offset, const void* src, std::size_t n);
  // Whether any write or the close failed since the open: records may be
  // lost; and the errno of that failure.
  bool write_failed() const { return error() != 0; }
  int error() const;

  // For a signal handler: the pending whole records to the file; when a
  // write failed, then or before, the cut back to whole records.
  void write_out_at_signal() const {
    if (!out_.write_out_at_signal() || write_error_ != 0) cut_back();
  }

 private:
  // The read buffer: 4 MiB from the heap (less under a limit on the address
  // space), allocated at the first open for reading and kept; the small one
  // of the object when that much memory is not to be had.
  static constexpr std::size_t kBigSize = 4 * 1024 * 1024;
  static constexpr std::size_t kSmallSize = 64 * 1024;
  // Bytes in one write at most: the file is written in small pieces, which
  // the system keeps as small pages, so that a record written in place later
  // costs it less work than within a large page.
  static constexpr std::size_t kMostWrite = 64 * 1024;

  bool fill();  // refills the read buffer; false at the end of the data
  // Tells a failed read, or keeps it while failures are held (Bad either way).
  void read_failed(int error) {
    flags_ |= Bad;
    failures_.failed(error);
  }
  // After a failed write: the file cut to the largest number of whole
  // records that ends neither beyond its size nor beyond written_end(), so
  // that no record written in part stays behind. Async-signal-safe.
  void cut_back() const;

  std::size_t record_size_;
  ReadFailures failures_;
  File file_;
  OutputBuffer out_;
  unsigned flags_ = 0;
  int write_error_ = 0;  // of a write in place, or of the close
  std::int64_t write_end_ = -1;  // written_end()
  bool writes_ = false;  // out_ was started for this open; else it holds an earlier open's failure
  std::size_t rpos_ = 0, rend_ = 0;  // the unread bytes of the read buffer
  std::unique_ptr<unsigned char[]> big_buf_;
  unsigned char* buf_ = small_buf_;
  std::size_t buf_size_ = kSmallSize;
  unsigned char small_buf_[kSmallSize];
};

}  // namespace l7
