// A text file the program writes line by line: text mode (each LF stored as
// CR LF), the charset layer when the file's charset is not code page 866,
// and whole lines handed to the file at a signal.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/file.h"
#include "platform/output_buffer.h"
#include "platform/text_charset_layer.h"

namespace l7 {

class TextOutput {
 public:
  using Ticket = OutputBuffer::Ticket;

  TextOutput() = default;
  TextOutput(const TextOutput&) = delete;
  TextOutput& operator=(const TextOutput&) = delete;
  ~TextOutput() { close(); }

  // Opens `name` for writing, its contents kept until truncate(); the text
  // is code page 866, stored in `charset` (an iconv name; nullptr or a name
  // of code page 866: as it is). With `background`, written through a
  // thread of its own when one can be had. 0, or the errno of the failure.
  int open(const char* name, const char* charset, bool background);
  bool truncate() { return file_.truncate(); }
  // Writes out what is pending and closes.
  void close();
  bool is_open() const { return file_.is_open(); }
  const File& file() const { return file_; }

  // Text: each LF stored as CR LF.
  void write(const void* text, std::size_t n);
  // Bytes already in the file's form (CR LF where the file needs it).
  void write_as_stored(const void* bytes, std::size_t n) { out_.put(bytes, n); }
  // The same without a copy (OutputBuffer::put_shared).
  Ticket write_shared(const void* bytes, std::size_t n) { return out_.put_shared(bytes, n); }
  bool is_written(Ticket t) const { return out_.is_written(t); }
  void wait_written(Ticket t) { out_.wait_written(t); }
  void flush() { out_.flush(); }

  // Whether any write or the close failed since the open: the text may be
  // lost; and the errno of that failure.
  bool write_failed() const { return error() != 0; }
  int error() const { return close_error_ ? close_error_ : out_.error(); }

  // For a signal handler: the pending whole lines to the file.
  void write_out_at_signal() const { out_.write_out_at_signal(); }

 private:
  File file_;
  std::unique_ptr<TextCharsetLayer> charset_;
  OutputBuffer out_;
  int close_error_ = 0;
};

}  // namespace l7
