// A buffered byte stream on one named file, over a POSIX file descriptor.
//
// It gives the program's three streams the semantics they rely on and that the
// general library streams do not: three flags (end reached, failed, bad), six
// open modes, text-mode translation (CR dropped and 0x1A ending the data on
// reading, LF stored as CR LF on writing) and one position shared by reading
// and writing that counts read-ahead out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/charset.h"

namespace l7 {

class FileStream {
 public:
  enum Mode { TextRead, TextWrite, BinaryRead, BinaryWrite, BinaryAppend, BinaryReadWrite };
  enum Flag : unsigned { End = 1, Failed = 2, Bad = 4 };
  enum Whence { FromStart, FromCurrent };
  static constexpr int kNoByte = -1;  // returned at the end of the data

  FileStream() = default;
  // A binary stream whose output is made of units of `record_size` bytes: it
  // hands the file only whole units while it runs (see write_out_whole_units).
  explicit FileStream(std::size_t record_size) : record_size_(record_size) {}
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;
  ~FileStream();  // writes out what it holds and closes the file

  // Text files opened from here on are in `charset` (an iconv name): reading
  // converts them to code page 866, writing converts code page 866 to it,
  // both before the text translation. Empty: code page 866, as they are.
  static void set_text_charset(const std::string& charset);

  // Opens `name` in `mode`; clears the flags on success, sets only Bad on
  // failure. A directory never opens. On an open stream: sets Failed only.
  void open(const char* name, Mode mode);
  // The same, but a write mode leaves the file's contents alone; the caller
  // empties it with truncate() once it has made sure it may.
  void open_keeping_contents(const char* name, Mode mode);
  // Empties the open file; false when that is refused.
  bool truncate();
  // Takes an exclusive advisory lock (flock) on the open file without
  // waiting, through a descriptor of its own that keeps the lock after
  // close(); returns that descriptor (close-on-exec), or -1 with errno set
  // (EWOULDBLOCK: another holds it).
  int lock_exclusive() const;
  // Writes out pending output and closes; clears the flags on success, adds
  // Failed when not open, Bad when the last output could not be written.
  void close();
  bool is_open() const { return fd_ >= 0; }

  unsigned flags() const { return flags_; }
  bool good() const { return flags_ == 0; }
  bool unusable() const { return (flags_ & (Failed | Bad)) != 0; }
  void set(unsigned f) { flags_ |= f; }
  void clear_end_and_failed() { flags_ &= ~(End | Failed); }
  // Whether any write or close failed since the last open: the data may be lost.
  bool write_failed() const { return write_failed_; }
  // The errno of the last failed open, write or close (EISDIR for a
  // directory), or 0.
  int error() const { return error_; }

  // Text reading keeps account of the bytes the program has consumed since
  // the open: how many were line feeds, and whether any was not whitespace
  // (0x09 to 0x0D, 0x20) since the account was last taken.
  struct Account {
    std::uint64_t line_feeds;
    bool ink;
  };
  // Brings the account up to the current position and starts a new `ink`.
  Account take_account();

  // Byte access for the text input rules; neither looks at the flags.
  int peek_byte() {
    if (rpos_ < rend_) return buf_[rpos_];
    return fill() ? buf_[rpos_] : kNoByte;
  }
  int get_byte() {
    if (rpos_ < rend_) return buf_[rpos_++];
    return fill() ? buf_[rpos_++] : kNoByte;
  }

  // Record read: when good, copies up to n bytes; a short transfer sets End
  // and Failed. When not good, nothing is read.
  void read_record(void* dst, std::size_t n);
  // The same transfer, returning how many bytes it copied (0 when not good).
  // Large binary transfers go straight from the file to `dst`.
  std::size_t read_bytes(void* dst, std::size_t n);
  // The length of the open file in bytes, or -1.
  std::int64_t file_size() const;
  // Record write: when neither Failed nor Bad, queues n bytes (text mode
  // stores each LF as CR LF); Bad when they cannot be written.
  void write(const void* src, std::size_t n);
  // The same for bytes already in the file's form: text mode stores them
  // unchanged (the caller has put CR LF where the file needs it).
  void write_as_stored(const void* src, std::size_t n);
  // A binary write of n bytes at `offset` in one system call, past the
  // buffer (pending output is written first) and leaving the shared
  // position; refused as write() is; Bad when they cannot all be written.
  void write_at(std::int64_t offset, const void* src, std::size_t n);
  // Hands all pending output to the file.
  void flush();
  // For a signal handler at the end of the process: hands the file the
  // pending output up to the end of its last whole unit (a line ending in LF
  // in text mode, a record of the binary stream's size, else every byte).
  // Async-signal-safe: write(2) only. The output before it in the file
  // already ends with a whole unit, as a full buffer keeps the piece after
  // its last whole unit for the next write-out.
  void write_out_whole_units() const;
  // Moves the shared position; pending output is written and read-ahead
  // dropped. Failed when Bad is set or the move is refused.
  void seek(std::int64_t offset, Whence whence);

 private:
  // The buffer: 4 MiB from the heap, allocated at the first open and kept
  // to the end, so that reads and writes go to the file in large pieces; the
  // small one of the object itself when that much memory is not to be had.
  static constexpr std::size_t kBigBufSize = 4 * 1024 * 1024;
  static constexpr std::size_t kSmallBufSize = 64 * 1024;

  bool fill();           // refills the read buffer; false at the end of the data
  bool write_out();      // writes the pending output; false on failure
  bool write_out_full_buffer();  // the same up to the last whole unit; the rest moves to the front
  std::size_t whole_units_end() const;  // pending bytes that make whole units
  void open_with(const char* name, Mode mode, int extra_flags_off);
  bool drop_read_ahead();  // moves the file back to the logical position
  void put_raw(const unsigned char* bytes, std::size_t n);
  void count_consumed(std::size_t upto);  // accounts for buf_[counted_, upto)
  std::size_t read_converted();           // fills buf_ with converted text; 0 at the end
  // Hands the first n pending bytes to the file, converted when the stream
  // converts; 0 or the errno of the failure. Async-signal-safe unless iconv
  // converts.
  int send(std::size_t n) const;
  bool sent(int error);  // records a failed send; false then

  static std::string text_charset_;

  std::size_t record_size_ = 0;  // 0: the binary output has no units
  int fd_ = -1;
  Mode mode_ = TextRead;
  unsigned flags_ = 0;
  bool write_failed_ = false;
  bool data_ended_ = false;  // text mode met 0x1A: nothing more is delivered
  int error_ = 0;
  std::uint64_t line_feeds_ = 0;  // line feeds consumed before buf_[counted_]
  bool ink_ = false;              // a byte other than whitespace among them, since the last account
  std::size_t counted_ = 0;
  std::unique_ptr<Converter> converter_;  // text in another charset than code page 866
  std::unique_ptr<unsigned char[]> raw_;  // the bytes read and not yet converted
  std::size_t raw_len_ = 0;
  bool raw_ended_ = false;
  std::size_t rpos_ = 0, rend_ = 0;  // unread bytes of the read buffer
  std::size_t wlen_ = 0;             // pending output bytes
  std::unique_ptr<unsigned char[]> big_buf_;
  unsigned char* buf_ = small_buf_;
  std::size_t buf_size_ = kSmallBufSize;
  unsigned char small_buf_[kSmallBufSize];
};

}  // namespace l7
