// The charset of a text file, as a layer between a file stream's buffer and
// its descriptor: the buffer holds code page 866, the file its own charset.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include <sys/types.h>

#include "platform/charset.h"
#include "platform/file.h"

namespace l7 {

class TextCharsetLayer {
 public:
  // Whether text in `charset` (an iconv name) goes through a layer: not for
  // nullptr, nor for a name of code page 866.
  static bool needed(const char* charset);

  // For reading a file in `charset` as code page 866 (`reading`), or for
  // writing code page 866 to a file in `charset`.
  TextCharsetLayer(const char* charset, bool reading);
  TextCharsetLayer(const TextCharsetLayer&) = delete;
  TextCharsetLayer& operator=(const TextCharsetLayer&) = delete;

  // Reads from `file` and fills `dst` with up to `size` converted bytes; 0 at
  // the end of the file, -1 with errno set when reading fails. A U+FEFF that
  // begins the file is skipped. Every '?' written for input that could not be
  // converted is appended to `substitutes`, its offset counted from `dst`.
  ssize_t read(File& file, unsigned char* dst, std::size_t size, std::vector<Converter::Substitute>& substitutes);
  // Writes the n bytes at `src` to `fd` converted; 0 or the errno of the
  // failure. Async-signal-safe when signal_safe().
  int write(int fd, const unsigned char* src, std::size_t n) const;
  // Whether write() makes no iconv call.
  bool signal_safe() const { return converter_.by_table(); }

 private:
  static constexpr std::size_t kRawSize = 64 * 1024;

  mutable Converter converter_;  // its iconv state moves with the text
  std::unique_ptr<unsigned char[]> raw_;  // reading: the bytes read and not yet converted
  std::size_t raw_len_ = 0;
  bool raw_ended_ = false;  // the file has no more bytes to give
  bool at_start_ = true;    // nothing was converted yet: a byte-order mark may come
};

}  // namespace l7
