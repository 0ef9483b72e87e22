/*
 * Reading compacts the bytes in place, and writing expands line feeds into a separate buffer.
 * Neither filter keeps state between calls, and `ended` is set but never cleared, so the caller
 * carries it.
 */
#include "platform/text_mode.h"

#include <cstring>

namespace l7 {

std::size_t text_mode_read(unsigned char* bytes, std::size_t n, bool& ended, std::size_t* marks,
                           std::size_t* mark_count) {
  std::size_t count = mark_count ? *mark_count : 0;
  // A piece with neither byte and nothing to move stays as it was read.
  if (count == 0 && !std::memchr(bytes, kCarriageReturn, n) && !std::memchr(bytes, kEndOfText, n)) return n;
  std::size_t kept = 0, k = 0;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char b = bytes[i];
    if (b == kEndOfText) {
      ended = true;
      break;
    }
    // Moved before the byte is stored, while `kept` is still its landing place: in A, CR, B a mark
    // at 2 becomes 1.
    if (k < count && marks[k] == i) marks[k++] = kept;
    if (b != kCarriageReturn) bytes[kept++] = b;
  }
  if (mark_count) *mark_count = k;
  return kept;
}

std::size_t text_mode_write(const unsigned char* text, std::size_t n, unsigned char* stored) {
  std::size_t len = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (text[i] == kLineFeed) stored[len++] = kCarriageReturn;
    stored[len++] = text[i];
  }
  return len;
}

}  // namespace l7
