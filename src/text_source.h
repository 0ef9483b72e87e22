// The text file a stage reads, as the reading rules take it: a large read
// buffer over the file, through the charset layer when the file is not in
// code page 866 and through text mode (CR dropped, 0x1A ending the data);
// byte reads, peeks and a look ahead; three flags as the rules set them; and
// what the warnings need to know of the text read: its lines, the '?' the
// charset layer made and their lines, and whether the text looks like UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/charset.h"
#include "platform/file.h"
#include "platform/text_charset_layer.h"

namespace l7 {

// What a byte read returns at the end of the data.
inline constexpr int kEndOfInput = -1;

class TextSource {
 public:
  enum Flag : unsigned { End = 1, Failed = 2, Bad = 4 };

  TextSource() = default;
  TextSource(const TextSource&) = delete;
  TextSource& operator=(const TextSource&) = delete;

  // Opens `name`, a text file in `charset` (an iconv name; nullptr or a name
  // of code page 866: no conversion); clears the flags. A read that fails
  // calls `on_read_failure`. 0, or the errno of the failure (then only Bad
  // is set).
  int open(const char* name, const char* charset, ReadFailure on_read_failure);
  // The same for the file open in `opened` by `name`, which it takes over.
  int open(File& opened, const char* name, const char* charset, ReadFailure on_read_failure);
  void close();
  bool is_open() const { return file_.is_open(); }
  const File& file() const { return file_; }
  // The name it was opened by.
  const char* name() const { return failures_.name(); }

  unsigned flags() const { return flags_; }
  bool good() const { return flags_ == 0; }
  void set(unsigned f) { flags_ |= f; }

  // Byte access for the reading rules; neither looks at the flags.
  int peek_byte() {
    if (rpos_ < rend_) return buf_[rpos_];
    return fill() ? buf_[rpos_] : kEndOfInput;
  }
  int get_byte() {
    if (rpos_ < rend_) return buf_[rpos_++];
    return fill() ? buf_[rpos_++] : kEndOfInput;
  }
  // Up to n bytes from the current position on, without consuming them;
  // `*got` says how many there are (fewer only at the end of the data, or,
  // `to_line_end`, when a line feed is among them: no more is read then).
  const unsigned char* look_ahead(std::size_t n, std::size_t* got, bool to_line_end = false);
  // Reads the rest of the data, so that what it tells of the text (utf8())
  // covers all of it; nothing is left to read.
  void read_to_end();

  // What the reading has consumed: the line feeds since the open, and
  // whether a byte other than whitespace came since the last take_consumed().
  struct Consumed {
    std::uint64_t line_feeds;
    bool non_blank;
  };
  // Counts up to the current position; the next call's `non_blank` starts
  // from here.
  Consumed take_consumed();
  // The line of the next byte, counted from 1.
  std::uint64_t line();
  // The line of the last byte consumed that is not whitespace; 0: none yet.
  std::uint64_t last_text_line();

  // A '?' in the text that stands for input the charset layer could not
  // convert.
  struct Substitute {
    std::uint64_t at;    // its offset in the text, counted over every byte delivered since the open
    std::uint64_t line;  // its line, counted from 1
    bool lacking;        // a character code page 866 lacks; else bytes not valid in the file's charset
  };
  // The offset of the next byte to be read, counted as Substitute::at is.
  std::uint64_t position() const { return base_ + rpos_; }
  // The first substitute not taken yet, or nullptr. Substitutes come in the
  // order of the text; those behind 0x1A are not there.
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

  // While held, a read that fails ends the data as its end does and keeps
  // its errno (held_read_error()), instead of telling it; the reader tells it
  // with tell_read_failure() where the failure belongs. Not held after open().
  void hold_read_failures(bool held) { failures_.hold(held); }
  int held_read_error() const { return failures_.held_error(); }
  [[noreturn]] void tell_read_failure(int error) {
    flags_ |= Bad;
    failures_.tell(error);
  }

 private:
  // The buffer: 4 MiB from the heap (less under a limit on the address
  // space), allocated at the first open and kept
  // to the end, so that the file is read in large pieces; the small one of
  // the object itself when that much memory is not to be had.
  static constexpr std::size_t kBigSize = 4 * 1024 * 1024;
  static constexpr std::size_t kSmallSize = 64 * 1024;

  bool fill();    // refills the buffer; false at the end of the data
  bool append();  // reads more behind the unread bytes; false at the end of the data
  // Tells a failed read, or keeps it while failures are held (Bad either way).
  void read_failed(int error) {
    flags_ |= Bad;
    failures_.failed(error);
  }
  std::uint64_t line_at(std::size_t i) const;  // the line of buf_[i], at or behind counted_
  void count_consumed(std::size_t upto);       // accounts for buf_[counted_, upto)
  void note_last_text(std::size_t from, std::size_t upto);  // the last text line, once the lines up to `upto` are counted

  ReadFailures failures_;
  File file_;
  std::unique_ptr<TextCharsetLayer> charset_;  // text in another charset than code page 866
  unsigned flags_ = 0;
  bool data_ended_ = false;  // text mode met 0x1A: nothing more is delivered
  bool translated_ = false;  // text mode dropped a CR or met 0x1A in the bytes of the buffer
  std::uint64_t line_feeds_ = 0;  // line feeds consumed before buf_[counted_]
  bool non_blank_ = false;        // a byte other than whitespace among them, since the last take_consumed()
  std::uint64_t last_text_line_ = 0;  // the line of the last of them that is not whitespace, 0: none
  std::size_t counted_ = 0;
  std::uint64_t base_ = 0;  // the bytes delivered before buf_[0]
  std::vector<Substitute> subs_;
  std::size_t next_sub_ = 0;
  std::vector<Converter::Substitute> layer_subs_;  // those of one read of the layer
  std::vector<std::size_t> marks_;                 // their offsets, as text mode moves them
  Utf8Probe utf8_;
  std::uint64_t utf8_line_ = 0;
  std::size_t rpos_ = 0, rend_ = 0;  // the unread bytes of the buffer
  std::unique_ptr<unsigned char[]> big_buf_;
  unsigned char* buf_ = small_buf_;
  std::size_t buf_size_ = kSmallSize;
  unsigned char small_buf_[kSmallSize];
};

}  // namespace l7
