// The console the program draws on, and the process services around it.
//
// Three kinds of screen output meet here: direct console output (coloured,
// cursor-addressed, on the controlling terminal), the standard output stream
// and formatted standard output. All text handed in is code page 866; it is
// converted to the terminal's charset on the way out. Without a controlling
// terminal, direct console output goes to standard error as plain text and
// keys come from standard input.
#pragma once

#include <cstddef>
#include <string>

namespace l7 {

// Prepares the console before anything is shown: finds the terminal and its
// charset, and registers the restoration of the terminal on every way out.
void console_start();
// Leaves the terminal as it was found: line mode and echo back, colours reset.
void console_finish();

// Direct console output.
void clear_screen();
void set_text_color(int palette);  // PC palette number 0..15, foreground only
void console_write(const char* text, std::size_t n);
void console_write(const char* text);
// Direct console output of text already in the terminal's charset.
void console_write_native(const char* text, std::size_t n);

// The standard output stream: items go out at once on a terminal, else they
// gather in a 512-byte buffer written out when full or on out_flush().
void out_write(const char* text, std::size_t n);
void out_flush();
// Formatted standard output: a buffer of its own, written out when full,
// before the editor runs and at the end of the process.
void fmt_write(const char* text, std::size_t n);
void fmt_flush();

// Standard error, unbuffered: code page 866 text in the terminal's charset.
void err_write(const char* text, std::size_t n);

// Reads one key without echo. Returns its byte, kKeyOther for a key that is no
// single byte (cursor and function keys, multi-byte characters), or kKeyEnd
// when the input has ended.
inline constexpr int kKeyOther = 0x100;
inline constexpr int kKeyEnd = -1;
int read_key();

// Leaves raw mode, so that another program can use the terminal as it was found.
void console_give_back_terminal();

// Text from the terminal (the command-line argument) in code page 866;
// characters the page lacks become '?'.
std::string from_terminal_charset(const char* text);

// For tests: sends direct console output to `fd`, as a terminal (with escape
// sequences) or as plain text.
void console_attach_for_test(int fd, bool terminal, bool colours);

}  // namespace l7
