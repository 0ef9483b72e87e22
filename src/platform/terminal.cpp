#include "platform/terminal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <strings.h>
#include <termios.h>
#include <unistd.h>

#include "platform/caret.h"
#include "platform/charset.h"
#include "platform/process.h"
#include "platform/screen_fold.h"
#include "platform/syscalls.h"
#include "platform/terminal_test_hook.h"

namespace l7 {
namespace {

// Escape sequences sent to the terminal.
constexpr char kEscape = '\x1b';              // starts every escape sequence
constexpr char kCsi[] = "\x1b[";              // control sequence introducer: ESC [ <parameters> <final byte>
constexpr char kCursorHome[] = "\x1b[H";      // cursor to row 1, column 1
constexpr char kEraseScreen[] = "\x1b[2J";    // blank the whole screen in the current colours
constexpr char kIndex[] = "\x1b" "D";         // down one row, same column; scrolls at the bottom
constexpr char kEraseLine[] = "\x1b[2K";     // blank the cursor's row, the cursor staying where it is
constexpr char kSaveCursor[] = "\x1b" "7";    // remembers the cursor's place and attributes
constexpr char kRestoreCursor[] = "\x1b" "8"; // puts the cursor back where kSaveCursor found it
constexpr char kEraseToLineEnd[] = "\x1b[K";  // blanks the row from the cursor to its end
// The status line taken away: the cursor's row blanked from column 1, the
// cursor back in its place.
constexpr char kStatusErase[] = "\x1b" "7" "\r" "\x1b[K" "\x1b" "8";
constexpr char kResetAttributes[] = "\x1b[0m";  // default colours and attributes
constexpr char kSetGraphicsFinal = 'm';       // ESC [ <n> m: the final byte that sets colour <n>
constexpr int kForegroundBase = 30;           // ESC [ 3x m: foreground colour x of the eight
constexpr int kBrightForegroundBase = 90;     // ESC [ 9x m: its bright form

// What the terminal sends for keys that are no single byte.
constexpr unsigned char kCsiKeyIntroducer = '[';  // ESC [ <parameters> <final byte 0x40..0x7E>: cursor and function keys
constexpr unsigned char kSs3KeyIntroducer = 'O';  // ESC O <one byte>: keypad and F1-F4 in application mode
constexpr unsigned char kFinalFirst = 0x40, kFinalLast = 0x7E;  // the final bytes of a control sequence

// SGR colour offsets of the PC palette 0..7 (black, blue, green, cyan, red,
// magenta, brown, light grey); 8..15 are their bright forms.
constexpr int kPaletteToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr std::size_t kStdoutBuffer = 512;  // bytes gathered before standard output is written
constexpr int kEscapeWaitMs = 30;           // how long the rest of a key sequence may lag

// Screen output gathered until it is written out.
struct StdoutBuffer {
  char bytes[kStdoutBuffer];
  std::size_t len = 0;
};

// All terminal state lives here.
struct Terminal {
  int tty = -1;              // the controlling terminal, or -1 when there is none
  int screen = 2;            // where direct console output goes
  bool screen_is_tty = false;  // escape sequences allowed on `screen` (not with TERM unset, empty or dumb)
  bool screen_caret = false;   // `screen` is a terminal: control bytes of text shown as ^X
  bool stdout_on_screen = false;  // standard output reaches the terminal the keys come from
  bool colours = false;      // colour sequences allowed
  bool colour_used = false;  // a colour was set, so it is reset at the end
  bool stdout_tty = false;   // standard output is a terminal: nothing is held back
  bool utf8 = true;          // convert code page 866 to UTF-8 on the way out
  bool other = false;        // convert code page 866 through `glyphs` on the way out
  std::string charset = "UTF-8";  // the terminal's charset, as iconv names it
  Cp866Glyphs glyphs {};     // the other charset's form of every code page 866 byte
  bool raw = false;          // raw mode is on
  struct termios saved {};   // the settings found, restored when raw mode ends
  struct termios applied {}; // raw mode's settings as the terminal took them
  bool stopped_raw = false;  // the process stopped in raw mode
  struct termios at_stop {}; // the settings at that stop, given back when continued
  volatile bool continued = false;  // continued after a stop, and the question not yet shown again
  int pending_key_byte = -1; // a byte read ahead that belongs to the next key
  StdoutBuffer out;          // the standard output stream's bytes not yet written
  StdoutBuffer fmt;          // formatted standard output's bytes not yet written
  bool stderr_off = false;   // standard error is not to be written
  bool gathering = false;    // direct console output is gathered into `line`
  bool note_shown = false;   // a line that says a step is under way stands on the cursor's row
  std::string line;          // a screen line gathered, as the terminal gets it
  bool stderr_tty = false;   // standard error is a terminal
  volatile bool status_shown = false;  // the status line stands on the screen
  bool holding = false;      // standard output's items are held back in `held`
  std::size_t held_len = 0, released = 0;  // bytes held; those of them let go
  char held[kOutHoldRoom];   // standard output held back
};

Terminal term;

// Takes the status line away. Async-signal-safe.
void erase_status() {
  if (!term.status_shown) return;
  term.status_shown = false;
  (void)write_fully(term.screen, kStatusErase, sizeof kStatusErase - 1);
}

// Whether output to `fd` lands on the terminal's screen.
bool reaches_screen(int fd) {
  return fd == term.screen || (fd == 1 && term.stdout_tty) || (fd == 2 && term.stderr_tty);
}

// Screen output is not examined. The status line goes before anything else
// is shown.
void write_all(int fd, const char* data, std::size_t n) {
  if (term.status_shown && reaches_screen(fd)) erase_status();
  (void)write_fully(fd, data, n);
}

// Direct console output's bytes: to the screen, or to the line gathered.
void screen_put(const char* data, std::size_t n) {
  if (term.gathering)
    term.line.append(data, n);
  else if (!(term.stderr_off && term.screen == 2))
    write_all(term.screen, data, n);
}

// Where shown text goes: a descriptor, or direct console output.
struct Sink {
  int fd;  // kScreen: direct console output
  static constexpr int kScreen = -1;
  void operator()(const char* data, std::size_t n) const {
    if (fd == kScreen)
      screen_put(data, n);
    else
      write_all(fd, data, n);
  }
};
constexpr Sink kToScreen{Sink::kScreen};

// Writes text to `sink`: code page 866 converted to the terminal's charset
// when `convert`, control bytes in caret notation when `caret`.
void write_shown(Sink sink, const char* text, std::size_t n, bool convert, bool caret) {
  convert = convert && (term.utf8 || term.other);
  if (!convert && !caret) {
    sink(text, n);
    return;
  }
  char out[1024];
  std::size_t len = 0;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (len + 4 > sizeof out) {
      sink(out, len);
      len = 0;
    }
    if (caret && acts_on_terminal(b)) {
      out[len++] = kCaretSign;
      out[len++] = caret_letter(b);
    } else if (convert && term.other) {
      for (unsigned k = 0; k < term.glyphs.length[b]; ++k) out[len++] = term.glyphs.bytes[b][k];
    } else if (convert) {
      len = static_cast<std::size_t>(put_utf8(b, out + len) - out);
    } else {
      out[len++] = static_cast<char>(b);
    }
  }
  sink(out, len);
}

// Calls piece(text, length) for the text between line feeds, and line_end()
// for each line feed: the three kinds of screen output end lines each their
// own way.
template <class Piece, class LineEnd>
void each_line(const char* text, std::size_t n, Piece piece, LineEnd line_end) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (text[i] == '\n') {
      piece(text + start, i - start);
      line_end();
      start = i + 1;
    }
  }
  piece(text + start, n - start);
}

// Whether the terminal still has the settings raw mode gave it (another
// program on the same terminal may have set its own since).
bool still_applied() {
  struct termios now;
  if (tcgetattr(term.tty, &now) != 0) return false;
  return now.c_iflag == term.applied.c_iflag && now.c_oflag == term.applied.c_oflag &&
         now.c_cflag == term.applied.c_cflag && now.c_lflag == term.applied.c_lflag &&
         std::memcmp(now.c_cc, term.applied.c_cc, sizeof now.c_cc) == 0;
}

// Raw mode for the life of the object: no line editing and no echo, so that
// one key is read as it is typed.
class RawMode {
 public:
  RawMode() {
    if (term.raw || term.tty < 0) return;
    struct termios t;
    if (tcgetattr(term.tty, &t) != 0) return;
    term.saved = t;
    // Signals stay on so Ctrl-C still ends the program.
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    t.c_iflag &= ~static_cast<tcflag_t>(ICRNL | IXON);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    term.applied = t;
    term.raw = true;  // set first: a signal from here on restores `saved`
    tcsetattr(term.tty, TCSANOW, &t);
    tcgetattr(term.tty, &term.applied);
  }
  // Gives the terminal back the settings found, unless another program has
  // changed them meanwhile: those are its own, to be left alone.
  ~RawMode() {
    if (!term.raw) return;
    if (still_applied()) tcsetattr(term.tty, TCSANOW, &term.saved);
    term.raw = false;
  }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;
};

// The terminal's part at the process's signals: only async-signal-safe calls.
void restore_at_signal() {
  erase_status();
  if (term.raw && still_applied()) tcsetattr(term.tty, TCSANOW, &term.saved);
  if (term.colour_used && term.screen_is_tty) write_all(term.screen, kResetAttributes, sizeof kResetAttributes - 1);
}

// Ctrl-Z while a key is awaited: the shell gets the terminal back as it was
// found, and the key read's settings return when the program is continued.
void leave_for_stop() {
  erase_status();
  term.stopped_raw = term.raw;
  if (!term.stopped_raw) return;
  tcgetattr(term.tty, &term.at_stop);
  tcsetattr(term.tty, TCSANOW, &term.saved);
}

void back_from_stop() {
  if (term.stopped_raw) tcsetattr(term.tty, TCSANOW, &term.at_stop);
  term.stopped_raw = false;
  term.continued = true;
}

bool codeset_is_utf8(const std::string& cs) {
  // The C/POSIX locale's ASCII gets UTF-8 too; so does a locale not to be had.
  return cs.empty() || same_charset(cs.c_str(), "UTF-8") || strcasecmp(cs.c_str(), "ANSI_X3.4-1968") == 0 ||
         strcasecmp(cs.c_str(), "ASCII") == 0 || strcasecmp(cs.c_str(), "US-ASCII") == 0;
}

// A terminal that takes no escape sequences.
bool dumb_terminal() {
  const char* t = getenv("TERM");
  return !t || !*t || std::strcmp(t, "dumb") == 0;
}

// Whether `fd` is this session's controlling terminal.
bool is_controlling_terminal(int fd) { return isatty(fd) && tcgetsid(fd) != -1; }

bool has_data_within(int fd, int ms) {
  struct pollfd request = {fd, POLLIN, 0};
  return poll(&request, 1, ms) > 0 && (request.revents & POLLIN);
}

}  // namespace

void console_start() {
  // Restoration is registered before the terminal is changed in any way.
  handle_signals({restore_at_signal, leave_for_stop, back_from_stop});

  std::string cs = user_charset();
  if (same_charset(cs.c_str(), "CP866")) {
    term.utf8 = false;
    term.charset = "CP866";
  } else if (!codeset_is_utf8(cs) && make_glyphs(cs.c_str(), term.glyphs)) {
    term.utf8 = false;
    term.other = true;
    term.charset = cs;
  }

  term.stdout_tty = isatty(1);
  term.stderr_tty = isatty(2);
  term.tty = sys::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  const char* no_colour = getenv("NO_COLOR");
  if (term.tty >= 0) {
    term.screen = term.tty;
    term.screen_is_tty = !dumb_terminal();
    term.colours = !(no_colour && *no_colour);
    term.stdout_on_screen = is_controlling_terminal(1);
  } else {
    term.screen = 2;
  }
  term.screen_caret = isatty(term.screen);
}

void console_finish() {
  if (term.colour_used && term.screen_is_tty) {
    write_all(term.screen, kResetAttributes, sizeof kResetAttributes - 1);
    term.colour_used = false;
  }
}

void console_attach_for_test(int fd, bool terminal, bool colours) {
  term.screen = fd;
  term.screen_is_tty = terminal;
  term.screen_caret = terminal;
  term.colours = colours;
}

void clear_screen() {
  if (!term.screen_is_tty) return;
  screen_put(kCursorHome, sizeof kCursorHome - 1);
  screen_put(kEraseScreen, sizeof kEraseScreen - 1);
}

void set_text_color(int palette) {
  if (!term.screen_is_tty || !term.colours) return;
  palette &= 15;
  int code = (palette < 8 ? kForegroundBase : kBrightForegroundBase) + kPaletteToAnsi[palette & 7];
  char seq[8] = {kCsi[0], kCsi[1], static_cast<char>('0' + code / 10), static_cast<char>('0' + code % 10),
                 kSetGraphicsFinal};
  screen_put(seq, 5);
  term.colour_used = true;
}

void console_write(const char* text, std::size_t n) {
  if (!term.screen_is_tty) {
    write_shown(kToScreen, text, n, true, term.screen_caret);
    return;
  }
  // "\n" keeps the column here, unlike a line feed on a cooked terminal.
  each_line(
      text, n, [](const char* piece, std::size_t len) { write_shown(kToScreen, piece, len, true, term.screen_caret); },
      [] { screen_put(kIndex, sizeof kIndex - 1); });
}

void console_write(const char* text) { console_write(text, std::strlen(text)); }

void console_line_begin() {
  term.line.clear();
  term.gathering = term.screen_caret;
}

void console_line_end() {
  if (!term.gathering) return;
  term.gathering = false;
  struct winsize size {};
  std::size_t width = ioctl(term.screen, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
  std::string rows = fold_screen_line(term.line, width, term.utf8);
  write_all(term.screen, rows.data(), rows.size());
  term.line.clear();
}

void console_write_native(const char* text, std::size_t n) {
  write_shown(kToScreen, text, n, false, term.screen_caret);
}

void console_show_question(const char* text, std::size_t n) {
  if (term.tty < 0 || term.stdout_on_screen) return;
  // As standard output shows it on a terminal: a line end returns to column 1.
  each_line(
      text, n, [](const char* piece, std::size_t len) { console_write(piece, len); },
      [] { console_write("\r\n", 2); });
}

void console_answer_taken() {
  if (term.tty >= 0) console_write("\r\n", 2);
}

bool keys_from_terminal() { return term.tty >= 0; }

void console_note_begin(const char* text, std::size_t n) {
  if (term.tty < 0 || term.screen != term.tty) return;
  console_write(text, n);
  if (term.screen_is_tty)
    term.note_shown = true;
  else
    console_write("\r\n", 2);
}

void console_note_end() {
  if (!term.note_shown) return;
  term.note_shown = false;
  screen_put("\r", 1);
  screen_put(kEraseLine, sizeof kEraseLine - 1);
}

void console_ask_again(const char* text, std::size_t n) {
  if (!term.continued) return;
  term.continued = false;
  if (term.tty < 0) return;
  if (!term.stdout_on_screen) {
    console_write("\r\n", 2);
    console_show_question(text, n);
    return;
  }
  // As the question went out: standard output, at once.
  write_all(1, "\r\n", 2);
  write_shown(Sink{1}, text, n, true, true);
}

void console_status_show(const char* text, std::size_t n) {
  if (!term.screen_is_tty || term.gathering) return;
  struct winsize size {};
  std::size_t width = ioctl(term.screen, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
  if (width < 2) return;
  // Short of the last column, so that the terminal never wraps the line.
  if (n > width - 1) n = width - 1;
  char out[sizeof kSaveCursor + 1 + 4 * 256 + sizeof kEraseToLineEnd + sizeof kRestoreCursor];
  if (n > 256) n = 256;
  std::size_t len = 0;
  auto put = [&](const char* bytes, std::size_t k) {
    std::memcpy(out + len, bytes, k);
    len += k;
  };
  put(kSaveCursor, sizeof kSaveCursor - 1);
  put("\r", 1);
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (term.other) {
      for (unsigned k = 0; k < term.glyphs.length[b]; ++k) out[len++] = term.glyphs.bytes[b][k];
    } else if (term.utf8) {
      len = static_cast<std::size_t>(put_utf8(b, out + len) - out);
    } else {
      out[len++] = static_cast<char>(b);
    }
  }
  put(kEraseToLineEnd, sizeof kEraseToLineEnd - 1);
  put(kRestoreCursor, sizeof kRestoreCursor - 1);
  term.status_shown = true;
  (void)write_fully(term.screen, out, len);
}

void console_status_clear() { erase_status(); }

void stderr_write(const char* text, std::size_t n) {
  if (!term.stderr_off) write_shown(Sink{2}, text, n, true, isatty(2) != 0);
}

void keep_off_standard_error() { term.stderr_off = true; }

const char* terminal_charset() { return term.charset.c_str(); }

namespace {

// Writes standard output text; on a terminal a line end returns to column 1.
void stdout_emit(const char* text, std::size_t n) {
  if (!term.stdout_tty) {
    write_shown(Sink{1}, text, n, true, false);
    return;
  }
  each_line(
      text, n, [](const char* piece, std::size_t len) { write_shown(Sink{1}, piece, len, true, true); },
      [] { write_all(1, "\r\n", 2); });
}

void flush_buffer(StdoutBuffer& b) {
  if (b.len) stdout_emit(b.bytes, b.len);
  b.len = 0;
}

void buffered_write(StdoutBuffer& b, const char* text, std::size_t n) {
  if (term.stdout_tty) {
    stdout_emit(text, n);
    return;
  }
  while (n > 0) {
    std::size_t take = kStdoutBuffer - b.len;
    if (take > n) take = n;
    std::memcpy(b.bytes + b.len, text, take);
    b.len += take;
    text += take;
    n -= take;
    if (b.len == kStdoutBuffer) flush_buffer(b);
  }
}

}  // namespace

void out_write(const char* text, std::size_t n) {
  if (!term.holding) {
    buffered_write(term.out, text, n);
    return;
  }
  if (n > kOutHoldRoom - term.held_len) n = kOutHoldRoom - term.held_len;  // the caller leaves room
  std::memcpy(term.held + term.held_len, text, n);
  term.held_len += n;
}
void out_flush() { flush_buffer(term.out); }

void out_hold() {
  out_unhold();
  term.holding = true;
}

std::size_t out_held() { return term.held_len; }

void out_release(std::size_t upto) {
  if (upto > term.held_len) upto = term.held_len;
  if (upto <= term.released) return;
  buffered_write(term.out, term.held + term.released, upto - term.released);
  term.released = upto;
}

void out_unhold() {
  out_release(term.held_len);
  term.holding = false;
  term.held_len = term.released = 0;
}
void fmt_write(const char* text, std::size_t n) { buffered_write(term.fmt, text, n); }
void fmt_flush() { flush_buffer(term.fmt); }

namespace {

enum class Read { Byte, None, Interrupted };

// One byte from `fd`. A signal that interrupts the wait is told apart, so
// that the key read can return at it.
Read one_byte(int fd, unsigned char* b) {
  ssize_t r = ::read(fd, b, 1);
  if (r == 1) return Read::Byte;
  return r < 0 && errno == EINTR ? Read::Interrupted : Read::None;
}

// The next byte of a key already begun, within kEscapeWaitMs; false when
// none comes.
bool more_of_key(unsigned char* b) {
  if (term.pending_key_byte >= 0) {
    *b = static_cast<unsigned char>(term.pending_key_byte);
    term.pending_key_byte = -1;
    return true;
  }
  return has_data_within(term.tty, kEscapeWaitMs) && one_byte(term.tty, b) == Read::Byte;
}

// One key from the terminal, in raw mode.
int tty_key() {
  unsigned char b;
  if (term.pending_key_byte >= 0) {
    b = static_cast<unsigned char>(term.pending_key_byte);
    term.pending_key_byte = -1;
  } else {
    Read got = one_byte(term.tty, &b);
    if (got != Read::Byte) return got == Read::Interrupted ? kKeyInterrupted : kKeyEnd;
  }
  bool sequence = b == kEscape || (term.utf8 && b >= 0x80);
  if (!sequence) return b;
  // The rest of an escape sequence or of a multi-byte character belongs to
  // the same key. Exactly its bytes are taken, so that a key typed right
  // behind it (or arriving in the same read) is not lost.
  unsigned char c;
  if (b != kEscape) {
    int more = (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : 0;
    for (int k = 0; k < more && more_of_key(&c); ++k) {
      if ((c & 0xC0) != 0x80) {
        term.pending_key_byte = c;  // not part of this character: the next key
        break;
      }
    }
    return kKeyOther;
  }
  // Escape alone, ESC [ ... final byte (cursor and function keys; the Linux
  // console adds a second "[" for F1-F5), ESC O x, or ESC with one key (Alt).
  if (!more_of_key(&c)) return kKeyOther;
  if (c == kSs3KeyIntroducer) {
    more_of_key(&c);
  } else if (c == kCsiKeyIntroducer) {
    bool first = true;
    while (more_of_key(&c)) {
      if (c >= kFinalFirst && c <= kFinalLast && !(first && c == kCsiKeyIntroducer)) break;
      first = false;
    }
  }
  return kKeyOther;
}

}  // namespace

int read_key() {
  if (term.tty < 0) {
    unsigned char b;
    Read got = one_byte(0, &b);
    return got == Read::Byte ? b : got == Read::Interrupted ? kKeyInterrupted : kKeyEnd;
  }
  // Raw mode only for the read itself: between reads the terminal is as found.
  RawMode raw;
  return tty_key();
}

std::string from_terminal_charset(const char* text) {
  if (term.other) return Converter(term.charset.c_str(), "CP866").all(text);
  return term.utf8 ? utf8_to_cp866(text) : text;
}

}  // namespace l7
