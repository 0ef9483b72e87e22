// Conversions between the program's code page 866 text and UTF-8.
#pragma once

#include <string>

namespace l7 {

// Writes the UTF-8 form of one code page 866 byte at `out` (one to three
// bytes) and returns the end.
char* put_utf8(unsigned char cp866_byte, char* out);
// The code page 866 form of a UTF-8 text; characters the page lacks, broken
// sequences and NUL become '?'.
std::string utf8_to_cp866(const char* text);

}  // namespace l7
