/*
 * Converts text between code page 866 and a file's charset in bounded pieces. Reading tops up a
 * raw buffer, skips a leading byte-order mark once, converts into the caller's buffer and carries
 * unconverted bytes over to the next call. Writing alternates conversion into a stack buffer with
 * complete writes to the descriptor.
 */
#include "platform/text_charset_layer.h"

#include <cstring>

#include "platform/syscalls.h"

namespace l7 {

bool TextCharsetLayer::needed(const char* charset) { return charset && !same_charset(charset, "CP866"); }

TextCharsetLayer::TextCharsetLayer(const char* charset, bool reading)
    : converter_(reading ? charset : "CP866", reading ? "CP866" : charset) {
  // Only a reading layer gets the raw buffer, so read() must not be called on one built for
  // writing.
  if (reading)
    raw_ = std::make_unique<unsigned char[]>(kRawSize);
  else
    converter_.frames_in_ascii();  // a table stays readable in a charset without box characters
}

ssize_t TextCharsetLayer::read(File& file, unsigned char* dst, std::size_t size,
                              std::vector<Converter::Substitute>& substitutes) {
  for (;;) {
    if (!raw_ended_ && raw_len_ < kRawSize) {
      long r = file.read(raw_.get() + raw_len_, kRawSize - raw_len_);
      if (r < 0) return -1;
      if (r == 0)
        raw_ended_ = true;
      else
        raw_len_ += static_cast<std::size_t>(r);
    }
    if (raw_len_ == 0) return 0;
    const char* in = reinterpret_cast<const char*>(raw_.get());
    std::size_t left = raw_len_;
    // The mark is looked for once the first character is whole (a mark is
    // at most four bytes) or the file has no more.
    if (at_start_ && (raw_len_ >= 8 || raw_ended_)) {
      at_start_ = false;
      std::size_t mark = converter_.byte_order_mark(in, left);
      in += mark;
      left -= mark;
    } else if (at_start_) {
      continue;
    }
    std::size_t n = converter_.convert(&in, &left, reinterpret_cast<char*>(dst), size, raw_ended_, &substitutes);
    // Bytes not converted yet move to the front, where the next file read appends behind them; the
    // ranges may overlap.
    std::memmove(raw_.get(), in, left);
    raw_len_ = left;
    // Nothing converted in mid-file means reading on, since returning 0 would tell the caller the
    // file has ended.
    if (n > 0) return static_cast<ssize_t>(n);
    if (raw_ended_ && raw_len_ == 0) return 0;
  }
}

int TextCharsetLayer::write(int fd, const unsigned char* src, std::size_t n) const {
  const char* in = reinterpret_cast<const char*>(src);
  char out[16 * 1024];
  while (n > 0) {
    std::size_t made = converter_.convert(&in, &n, out, sizeof out, true);
    if (int e = write_fully(fd, out, made)) return e;
  }
  return 0;
}

}  // namespace l7
