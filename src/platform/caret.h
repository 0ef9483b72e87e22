// Caret notation: a control byte shown as '^' followed by the byte with bit 6
// flipped (NUL as ^@, ESC as ^[, DEL as ^?), and the two sets of bytes that
// are shown so.
#pragma once

namespace l7 {

inline constexpr char kCaretSign = '^';

// The letter shown behind the caret for `b`.
constexpr char caret_letter(unsigned char b) { return static_cast<char>(b ^ 0x40); }

// A byte that a terminal would act on rather than show: a C0 control other
// than TAB, LF and CR, or DEL.
constexpr bool acts_on_terminal(unsigned char b) {
  return (b < 0x20 && b != '\t' && b != '\n' && b != '\r') || b == 0x7F;
}

// A control byte: every C0 control and DEL. A text with all of them in caret
// notation stays on one line.
constexpr bool is_control_byte(unsigned char b) { return b < 0x20 || b == 0x7F; }

}  // namespace l7
