// The whitespace of the text files: 0x09 to 0x0D and the blank. A number
// read skips it, and a failed pass with nothing else behind it is not warned
// of.
#pragma once

namespace l7 {

constexpr bool is_space(int c) { return c == 0x20 || (c >= 0x09 && c <= 0x0D); }

}  // namespace l7
