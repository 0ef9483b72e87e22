// The rules by which the text files are taken apart: a field of one line, a
// float, an int, a peek at the next byte; and the trimming of a name.
//
// Every read first looks at the stream's flags: a stream that is not good
// reads nothing. A read that finds no number sets Failed and leaves its target
// as it was, which is how a malformed file ends its record loop.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/filestream.h"
#include "text_space.h"

namespace l7 {

// What a number read met besides its value, for the warnings about it.
struct NumberNote {
  // How the text goes on right after a number that was read: where a
  // reader would take more as part of it, the number was cut short there.
  enum Next { Other, Digit, Comma, Point };
  static constexpr std::size_t kTextSize = 40;
  // The number as written, from its sign on: for a number read, with what
  // a reader would take as part of it (see `next`); for a failed read, what
  // it consumed. At most kTextSize - 1 bytes, then a NUL.
  char text[kTextSize] = {};
  std::size_t length = 0;  // bytes of the text; more than fit when `cut_off`
  bool cut_off = false;
  int base = 10;        // 8 or 16 where a leading 0 or 0x chose it
  bool beyond = false;  // an int outside -32768..32767 (stored reduced), a float beyond the single range (stored clamped)
  Next next = Other;    // a digit, or a comma or point followed by a digit
};

// At most `size` - 1 bytes of one line and a NUL; the line feed is consumed.
// Returns the bytes stored.
std::size_t read_field(FileStream& s, char* buf, std::size_t size);
// Number reads: the target is written only when a number was read. With
// `note`, what the read met is written there.
void read_float(FileStream& s, float& target, NumberNote* note = nullptr);
void read_int(FileStream& s, std::int16_t& target, NumberNote* note = nullptr);
// The next byte (0..255) without consuming it, or kEndOfInput when the
// stream is not good or no byte is left.
int next_byte(FileStream& s);

// The fast path of the same rules over bytes already read, [p, end) from
// `at`, for a reader that takes whole records out of a buffer on several
// threads: each reads exactly what the read above would, but only where
// that is plain (a decimal number, or an octal whole number, that needs no
// warning; bytes that do not run out); anything else is Unusual and left to
// the reads above. The octal base a run never mentions is not noted. `at` moves
// past what was read, and the line feeds in it are added to `line_feeds`;
// a field tells the bytes it stored before its NUL in `stored`.
enum class PlainRead { Read, Unusual };
PlainRead plain_field(const unsigned char* p, std::size_t end, std::size_t& at, char* buf, std::size_t size,
                      std::size_t& stored, std::uint32_t& line_feeds);
PlainRead plain_float(const unsigned char* p, std::size_t end, std::size_t& at, float& target,
                      std::uint32_t& line_feeds);
PlainRead plain_int(const unsigned char* p, std::size_t end, std::size_t& at, std::int16_t& target,
                    std::uint32_t& line_feeds);

// Trims blanks at both ends of `name` in place (front: space and tab; back:
// space, tab and line feed).
void trim_name(char* name);

}  // namespace l7
