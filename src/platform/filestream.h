// A buffered byte stream on one named file, over a POSIX file descriptor.
//
// It gives the program's three streams the semantics they rely on and that the
// general library streams do not: three flags (end reached, failed, bad), six
// open modes, text-mode translation (CR dropped and 0x1A ending the data on
// reading, LF stored as CR LF on writing) and one position shared by reading
// and writing that counts read-ahead out. A text file in another charset than
// code page 866 is read and written through a TextCharsetLayer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/charset.h"
#include "platform/text_charset_layer.h"
#include "platform/write_queue.h"

namespace l7 {

// What a byte read returns at the end of the data.
inline constexpr int kEndOfInput = -1;

class FileStream;

// What a read throws when it fails for another reason than the end of the
// data: the stream and the errno. The stream is left Bad.
struct ReadFailed {
  const FileStream* stream;
  int error;
};

// What a file is, told from an open descriptor or a name: its device and
// inode, which make it the same file as another, and its type.
struct FileIdentity {
  enum Type { Regular, CharDevice, Directory, Other };  // Other: a FIFO, a socket, a block device
  unsigned long long device = 0, inode = 0;
  Type type = Other;
  bool same_file(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
};
// False when the file cannot be told (a name: nothing there, symbolic links
// followed).
bool identify(int fd, FileIdentity& id);
bool identify(const char* name, FileIdentity& id);

class FileStream {
 public:
  enum Mode { TextRead, TextWrite, BinaryRead, BinaryWrite, BinaryAppend, BinaryReadWrite };
  enum Flag : unsigned { End = 1, Failed = 2, Bad = 4 };

  FileStream() = default;
  // A binary stream whose output is made of units of `record_size` bytes: it
  // hands the file only whole units while it runs (see write_out_whole_units).
  explicit FileStream(std::size_t record_size) : record_size_(record_size) {}
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;
  ~FileStream();  // writes out what it holds and closes the file

  // Opens `name` in `mode`; clears the flags on success, sets only Bad on
  // failure. A directory never opens, and no open waits: a FIFO without
  // its other end opens for reading, its first read waiting for a writer's
  // data or end and its data ending when no writer is left, and fails for
  // writing (ENXIO). On an open stream: sets Failed only.
  // A text file is in `text_charset` (an iconv name): reading converts it to
  // code page 866, writing converts code page 866 to it, both before the text
  // translation. nullptr or a name of code page 866: no conversion.
  void open(const char* name, Mode mode, const char* text_charset = nullptr);
  // The same, but a write mode leaves the file's contents alone; the caller
  // empties it with truncate() once it has made sure it may.
  void open_keeping_contents(const char* name, Mode mode, const char* text_charset = nullptr);
  // Empties the open file; false when that is refused.
  bool truncate();
  // Writes out pending output and closes; clears the flags on success, adds
  // Failed when not open, Bad when the last output could not be written.
  void close();
  bool is_open() const { return fd_ >= 0; }
  // The open file's descriptor, or -1.
  int descriptor() const { return fd_; }

  unsigned flags() const { return flags_; }
  bool good() const { return flags_ == 0; }
  bool unusable() const { return (flags_ & (Failed | Bad)) != 0; }
  void set(unsigned f) { flags_ |= f; }
  void clear_end_and_failed() { flags_ &= ~(End | Failed); }
  // Whether any write or close failed since the last open: the data may be lost.
  bool write_failed() const { return write_failed_ || (queue_ && queue_->failure() != 0); }
  // The errno of the last failed open, write or close (EISDIR for a
  // directory), or 0.
  int error() const {
    int queued = queue_ ? queue_->failure() : 0;
    return queued ? queued : error_;
  }

  // What text reading has consumed: the line feeds since the open, and
  // whether a byte other than whitespace (0x09 to 0x0D, 0x20) came since the
  // last take_consumed().
  struct Consumed {
    std::uint64_t line_feeds;
    bool non_blank;
  };
  // Counts up to the current position; the next call's `non_blank` starts
  // from here.
  Consumed take_consumed();
  // Text reading: the line of the next byte, counted from 1.
  std::uint64_t line();
  // Up to n bytes from the current position on, without consuming them;
  // `*got` says how many there are (fewer only at the end of the data).
  const unsigned char* look_ahead(std::size_t n, std::size_t* got);
  // Reads the rest of the data, so that what the stream tells of the text
  // (utf8()) covers all of it; nothing is left to read.
  void read_to_end();

  // Text read through a charset layer: a '?' in the text that stands for
  // input the layer could not convert.
  struct Substitute {
    std::uint64_t at;    // its offset in the text, counted over every byte delivered since the open
    std::uint64_t line;  // its line, counted from 1
    bool lacking;        // a character code page 866 lacks; else bytes not valid in the file's charset
  };
  // The offset of the next byte to be read, counted as Substitute::at is.
  std::uint64_t position() const { return base_ + rpos_; }
  // The first substitute not taken yet, or nullptr. Substitutes come in
  // the order of the text; those behind 0x1A are not there.
  const Substitute* next_substitute() const { return next_sub_ < subs_.size() ? &subs_[next_sub_] : nullptr; }
  void take_substitute() {
    if (++next_sub_ == subs_.size()) {
      subs_.clear();
      next_sub_ = 0;
    }
  }

  // Text read with no charset layer: whether the text delivered so far is
  // UTF-8 (after read_to_end(): the whole text), and the line of its first
  // multi-byte sequence (0: none).
  struct Utf8Look {
    bool valid;  // every byte fits UTF-8
    bool mark;   // the text begins with the UTF-8 byte-order mark
    std::uint64_t first_multibyte_line;
  };
  Utf8Look utf8() const { return {utf8_.valid(), utf8_.begins_with_mark(), utf8_line_}; }

  // The byte consumed last, or -1 when none was.
  int previous_byte() const { return rpos_ > 0 ? buf_[rpos_ - 1] : last_byte_; }

  // For a reader that takes whole records out of the read buffer: the
  // unread bytes, as the byte reads would deliver them, with the offset of
  // the first (as position() counts); and whether they are exactly the
  // file's bytes, with no carriage return dropped, no 0x1A and no charset
  // layer between.
  const unsigned char* buffered(std::size_t* n) const {
    *n = rend_ - rpos_;
    return buf_ + rpos_;
  }
  bool buffered_as_read() const { return !charset_ && !translated_; }
  // Consumes the first n of them, which the caller has found to hold
  // `line_feeds` line feeds and a byte other than whitespace.
  void consume(std::size_t n, std::uint64_t line_feeds);
  // The same for a binary stream, whose lines nobody counts: the first n
  // buffered bytes are taken as read_bytes() of them would take them.
  void skip_buffered(std::size_t n) { rpos_ += n; }

  // Byte access for the text input rules; neither looks at the flags.
  int peek_byte() {
    if (rpos_ < rend_) return buf_[rpos_];
    return fill() ? buf_[rpos_] : kEndOfInput;
  }
  int get_byte() {
    if (rpos_ < rend_) return buf_[rpos_++];
    return fill() ? buf_[rpos_++] : kEndOfInput;
  }

  // Record read: when good, copies up to n bytes and returns how many; a
  // short transfer sets End and Failed. When not good, nothing is read.
  // Large binary transfers go straight from the file to `dst`. This and
  // every byte read throw ReadFailed when the file refuses a read.
  std::size_t read_bytes(void* dst, std::size_t n);
  // A binary read of n bytes at `offset`, past the buffer and leaving the
  // shared position and the flags alone: the bytes read, fewer than n only
  // where the file ends, -1 on failure. Several threads may read so at once.
  std::int64_t read_at(std::int64_t offset, void* dst, std::size_t n) const;
  // The length of the open file in bytes, or -1.
  std::int64_t file_size() const;
  // Record write: when neither Failed nor Bad, queues n bytes (text mode
  // stores each LF as CR LF); Bad when they cannot be written.
  void write(const void* src, std::size_t n);
  // The same for bytes already in the file's form: text mode stores them
  // unchanged (the caller has put CR LF where the file needs it).
  void write_as_stored(const void* src, std::size_t n);
  // The same without a copy: the n bytes at src go to the file as they
  // stand, behind the pending output, and stay untouched by the caller
  // until is_written() of the ticket returned. A stream that writes on a
  // thread of its own queues them there; any other writes them at once, in
  // one system call with its pending output.
  using Ticket = WriteQueue::Ticket;
  Ticket write_shared(const void* src, std::size_t n);
  bool is_written(Ticket t) const { return t == 0 || !queue_ || queue_->is_written(t); }
  void wait_written(Ticket t) {
    if (t != 0 && queue_) queue_->wait_written(t);
  }
  // A binary write of n bytes at `offset` in one system call, past the
  // buffer (pending output is written first) and leaving the shared
  // position; refused as write() is; Bad when they cannot all be written.
  void write_at(std::int64_t offset, const void* src, std::size_t n);
  // Hands all pending output to the file (to its writing thread, if it has one).
  void flush();
  // For a signal handler at the end of the process: hands the file the
  // pending output up to the end of its last whole unit (a line ending in LF
  // in text mode, a record of the binary stream's size, else every byte).
  // Async-signal-safe: write(2) only. The output before it in the file
  // already ends with a whole unit, as a full buffer keeps the piece after
  // its last whole unit for the next write-out.
  void write_out_whole_units() const;
  // Moves the shared position to `offset` bytes from the start; pending
  // output is written and read-ahead dropped. Failed when Bad is set or the
  // move is refused.
  void seek(std::int64_t offset);

 private:
  // The buffer: 4 MiB from the heap, allocated at the first open and kept
  // to the end, so that reads and writes go to the file in large pieces; the
  // small one of the object itself when that much memory is not to be had.
  static constexpr std::size_t kBigBufSize = 4 * 1024 * 1024;
  static constexpr std::size_t kSmallBufSize = 64 * 1024;

  bool fill();           // refills the read buffer; false at the end of the data
  [[noreturn]] void read_failed(int error);
  void wait_for_writer();  // the first read of a FIFO waits for data or a writer's end
  bool append();         // reads more behind the unread bytes; false at the end of the data
  std::uint64_t line_at(std::size_t i) const;  // the line of buf_[i], at or behind counted_
  bool write_out();      // writes the pending output (through the writing thread, and waits for it, while that has any); false on failure
  bool write_out_full_buffer();  // the same up to the last whole unit; the rest moves to the front
  bool queued() const { return queue_ && queue_->started(); }
  void start_queue();    // a thread of its own for a stream that only writes, when it may have one
  void hand_pending(std::size_t end);  // queues buf_[wstart_, end); deadly signals held by the caller
  bool switch_buffers();  // a full buffer queued up to its last whole unit, the spare one filled next
  std::size_t whole_units_end() const;  // pending bytes that make whole units
  void open_with(const char* name, Mode mode, int extra_flags_off, const char* text_charset);
  bool drop_read_ahead();  // moves the file back to the logical position
  void put_raw(const unsigned char* bytes, std::size_t n);
  void count_consumed(std::size_t upto);  // accounts for buf_[counted_, upto)
  // Hands the first n pending bytes to the file, through the charset layer
  // when there is one; 0 or the errno of the failure. Async-signal-safe
  // unless the layer needs iconv.
  int send(std::size_t n) const { return send_range(0, n); }
  int send_range(std::size_t from, std::size_t to) const;
  bool sent(int error);  // records a failed send; false then

  std::size_t record_size_ = 0;  // 0: the binary output has no units
  // Bytes in one write at most: a binary file is written in small pieces,
  // which the system keeps as small pages, so that a record written in
  // place later costs it less work than within a large page.
  static constexpr std::size_t kMostBinaryWrite = 64 * 1024;
  std::size_t most_per_write() const;
  int fd_ = -1;
  Mode mode_ = TextRead;
  unsigned flags_ = 0;
  bool write_failed_ = false;
  bool data_ended_ = false;  // text mode met 0x1A: nothing more is delivered
  bool translated_ = false;  // text mode dropped a CR or met 0x1A in the bytes of the read buffer
  bool awaits_writer_ = false;  // a FIFO read from, not yet read: its reads end at once while it has no writer
  int error_ = 0;
  std::uint64_t line_feeds_ = 0;  // line feeds consumed before buf_[counted_]
  bool non_blank_ = false;        // a byte other than whitespace among them, since the last take_consumed()
  std::size_t counted_ = 0;
  std::uint64_t base_ = 0;  // text reading: the bytes delivered before buf_[0]
  int last_byte_ = -1;      // the byte before buf_[0], -1: none
  std::vector<Substitute> subs_;
  std::size_t next_sub_ = 0;
  std::vector<Converter::Substitute> layer_subs_;  // those of one read of the layer
  Utf8Probe utf8_;
  std::uint64_t utf8_line_ = 0;
  std::unique_ptr<TextCharsetLayer> charset_;  // text in another charset than code page 866
  std::size_t rpos_ = 0, rend_ = 0;  // unread bytes of the read buffer
  std::size_t wlen_ = 0;             // output bytes in the buffer
  std::size_t wstart_ = 0;           // those before it are queued: buf_[wstart_, wlen_) is pending
  std::unique_ptr<unsigned char[]> big_buf_;
  // With a writing thread: the second big buffer, filled while the thread
  // writes the first, and for each buffer the last piece queued from it.
  std::unique_ptr<WriteQueue> queue_;
  std::unique_ptr<unsigned char[]> spare_buf_;
  unsigned char* other_buf_ = nullptr;
  Ticket buf_ticket_ = 0, other_ticket_ = 0;
  unsigned char* buf_ = small_buf_;
  std::size_t buf_size_ = kSmallBufSize;
  unsigned char small_buf_[kSmallBufSize];
};

}  // namespace l7
