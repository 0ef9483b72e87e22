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

namespace l7 {

// The whitespace a number read skips: 0x09 to 0x0D and the blank.
inline bool is_space(int c) { return c == 0x20 || (c >= 0x09 && c <= 0x0D); }

// At most `size` - 1 bytes of one line and a NUL; the line feed is consumed.
void read_field(FileStream& s, char* buf, std::size_t size);
// Number reads: the target is written only when a number was read.
void read_float(FileStream& s, float& target);
void read_int(FileStream& s, std::int16_t& target);
// The next byte (0..255) without consuming it, or kEndOfInput when the
// stream is not good or no byte is left.
int next_byte(FileStream& s);

// Trims blanks at both ends of `name` in place (front: space and tab; back:
// space, tab and line feed); with `debug` echoes the name before and after
// on the standard output stream.
void trim_name(char* name, bool debug);

}  // namespace l7
