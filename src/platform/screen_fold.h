// A screen line longer than the screen is wide, broken at spaces into rows
// that fit, each row after the first indented: so that a terminal does not
// wrap it in the middle of a word. The line is text as the terminal gets it
// (its charset, control bytes already in caret notation, the program's own
// escape sequences taking no cell).
#pragma once

#include <cstddef>
#include <string>

namespace l7 {

inline constexpr std::size_t kFoldIndent = 2;  // spaces before each continuation row

// `line` broken to `width` cells, rows joined by CR LF and the indent; the
// line as it is when it fits or `width` is 0. `utf8`: the bytes are UTF-8
// (cells counted per character, East Asian wide characters as two, combining
// marks as none); else one cell a byte. A word wider than a row is left whole
// on a row of its own, for the terminal to wrap.
std::string fold_screen_line(const std::string& line, std::size_t width, bool utf8);

}  // namespace l7
