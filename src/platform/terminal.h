// The terminal the program draws on and takes its keys from.
//
// Three kinds of screen output meet here: direct console output (coloured,
// cursor-addressed, on the controlling terminal), the standard output stream
// and formatted standard output. All text handed in is code page 866; it is
// converted to the terminal's charset on the way out. Without a controlling
// terminal, direct console output goes to standard error as plain text and
// keys come from standard input. Text that reaches a terminal shows its
// control bytes other than TAB, LF and CR, and DEL, in caret notation (ESC as
// ^[, DEL as ^?), so that only the program's own escape sequences act on it;
// files and pipes get the bytes.
#pragma once

#include <cstddef>
#include <string>

namespace l7 {

// The PC palette numbers the program draws in.
inline constexpr int kGreen = 2;
inline constexpr int kLightGrey = 7;
inline constexpr int kLightRed = 12;
inline constexpr int kYellow = 14;

// Prepares the console before anything is shown: installs the process's
// signal handling with the terminal's restoration in it, then finds the
// terminal and its charset.
void console_start();
// Leaves the terminal as it was found: colours reset.
void console_finish();

// Direct console output.
void clear_screen();
void set_text_color(int palette);  // PC palette number 0..15, foreground only
void console_write(const char* text, std::size_t n);
void console_write(const char* text);
// Direct console output of text already in the terminal's charset.
void console_write_native(const char* text, std::size_t n);
// One screen line of direct console output, without its line end, between
// the two calls: on a terminal it is broken at spaces to the screen's width,
// the continuation indented, instead of wrapped in a word; elsewhere, and
// when it fits, it goes out as it is.
void console_line_begin();
void console_line_end();
// The closing question once more by direct console output, in the form
// standard output gives it on a terminal, when keys come from a terminal that
// standard output does not reach: so that the user sees what is asked.
void console_show_question(const char* text, std::size_t n);
// After the answer on a terminal: the cursor to column 1 of the next row.
void console_answer_taken();
// Whether keys come from the terminal rather than from standard input.
bool keys_from_terminal();
// A line on the terminal that says a step is under way, taken away again by
// console_note_end() (on a terminal without escape sequences it stays);
// nothing without a terminal.
void console_note_begin(const char* text, std::size_t n);
void console_note_end();
// When the program was stopped and continued since the last call: the
// question once more, on a fresh line of the terminal (standard output when
// that is the terminal, else direct console output); nothing without a
// terminal, where the shell has written nothing over it.
void console_ask_again(const char* text, std::size_t n);

// The status line: one line of code page 866 text on the terminal's row of
// the cursor, which must be blank (every screen line the program writes
// ends with its line end), cut to the screen's width, the cursor left where
// it was. Shown again in place by the next call; taken away by
// console_status_clear(), and by the terminal itself before any other output
// reaches it, at a deadly signal and at a stop, so that it never stands in
// the screen's picture. Nothing without a terminal that takes escape
// sequences.
void console_status_show(const char* text, std::size_t n);
void console_status_clear();

// Standard error, for lines that are no part of the screen: code page 866
// text converted.
void stderr_write(const char* text, std::size_t n);
// From now on nothing goes to standard error (it is a file the program must
// not write): direct console output reaches the terminal, or nowhere.
void keep_off_standard_error();

// The terminal's charset as iconv names it ("UTF-8" in the C/POSIX locale).
const char* terminal_charset();

// The standard output stream: items go out at once on a terminal, else they
// gather in a 512-byte buffer written out when full or on out_flush().
void out_write(const char* text, std::size_t n);
void out_flush();
// Standard output held back: from out_hold() on, the stream's items gather
// in a buffer of kOutHoldRoom bytes (the caller stops before it is full)
// instead of going out; out_held() counts them, and out_release(upto) lets
// those up to `upto` counted from the hold's start go out, in order.
// out_unhold() lets the rest go and ends the hold. What is still held when
// the process ends never goes out.
inline constexpr std::size_t kOutHoldRoom = 64 * 1024;
void out_hold();
std::size_t out_held();
void out_release(std::size_t upto);
void out_unhold();
// Formatted standard output: a buffer of its own, written out when full,
// before the editor runs and at the end of the process.
void fmt_write(const char* text, std::size_t n);
void fmt_flush();

// Reads one key without echo; on a terminal, raw mode lasts as long as the
// read. Returns its byte, kKeyOther for a key that is no single byte (cursor
// and function keys, multi-byte characters), kKeyInterrupted when a signal
// (a stop and continue) came before any key, or kKeyEnd when the input has
// ended.
inline constexpr int kKeyOther = 0x100;
inline constexpr int kKeyInterrupted = 0x101;
inline constexpr int kKeyEnd = -1;
int read_key();

// Text from the terminal (the command-line argument) in code page 866;
// characters the page lacks become '?'.
std::string from_terminal_charset(const char* text);

}  // namespace l7
