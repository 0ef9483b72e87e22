#include "platform/console.h"

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "platform/charset.h"
#include "platform/write_fully.h"

namespace l7 {
namespace {

// Escape sequences sent to the terminal.
constexpr char kCursorHome[] = "\x1b[H";     // cursor to row 1, column 1
constexpr char kEraseScreen[] = "\x1b[2J";   // blank the whole screen in the current colours
constexpr char kIndex[] = "\x1b" "D";        // down one row, same column; scrolls at the bottom
constexpr char kResetAttributes[] = "\x1b[0m";  // default colours and attributes
constexpr char kForegroundFmt = 'm';         // ESC [ <n> m sets the foreground colour

// SGR colour offsets of the PC palette 0..7 (black, blue, green, cyan, red,
// magenta, brown, light grey); 8..15 are their bright forms.
constexpr int kPaletteToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr std::size_t kStdoutBuffer = 512;  // bytes gathered before standard output is written
constexpr int kEscapeWaitMs = 30;           // how long the rest of a key sequence may lag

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
  void (*save_at_signal)() = nullptr;  // what a deadly signal writes out first
  char out_buf[kStdoutBuffer];
  std::size_t out_len = 0;
  char fmt_buf[kStdoutBuffer];
  std::size_t fmt_len = 0;
};

Terminal term;

// Screen output is not examined.
void write_all(int fd, const char* data, std::size_t n) { (void)write_fully(fd, data, n); }

constexpr char kCaret = '^';      // caret notation: ^ and the byte with bit 6 flipped
constexpr unsigned char kCaretFlip = 0x40;
constexpr unsigned char kDelete = 0x7F;

// A byte that a terminal would act on rather than show: a C0 control other
// than TAB, LF and CR, or DEL.
bool acts_on_terminal(unsigned char b) {
  return (b < 0x20 && b != '\t' && b != '\n' && b != '\r') || b == kDelete;
}

// Writes text to `fd`: code page 866 converted to the terminal's charset
// when `convert`, control bytes in caret notation when `caret`.
void write_shown(int fd, const char* text, std::size_t n, bool convert, bool caret) {
  convert = convert && (term.utf8 || term.other);
  if (!convert && !caret) {
    write_all(fd, text, n);
    return;
  }
  char out[1024];
  std::size_t len = 0;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (len + 4 > sizeof out) {
      write_all(fd, out, len);
      len = 0;
    }
    if (caret && acts_on_terminal(b)) {
      out[len++] = kCaret;
      out[len++] = static_cast<char>(b ^ kCaretFlip);
    } else if (convert && term.other) {
      for (unsigned k = 0; k < term.glyphs.length[b]; ++k) out[len++] = term.glyphs.bytes[b][k];
    } else if (convert) {
      len = static_cast<std::size_t>(put_utf8(b, out + len) - out);
    } else {
      out[len++] = static_cast<char>(b);
    }
  }
  write_all(fd, out, len);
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

void raw_enter() {
  if (term.raw || term.tty < 0) return;
  struct termios t;
  if (tcgetattr(term.tty, &t) != 0) return;
  term.saved = t;
  // No line editing and no echo; signals stay on so Ctrl-C still ends the program.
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
void raw_leave() {
  if (!term.raw) return;
  if (still_applied()) tcsetattr(term.tty, TCSANOW, &term.saved);
  term.raw = false;
}

// Restores the terminal from a signal handler: only async-signal-safe calls.
void on_signal(int sig) {
  if (term.save_at_signal) term.save_at_signal();
  if (term.raw && still_applied()) tcsetattr(term.tty, TCSANOW, &term.saved);
  if (term.colour_used && term.screen_is_tty)
    (void)!::write(term.screen, kResetAttributes, sizeof kResetAttributes - 1);
  signal(sig, SIG_DFL);
  raise(sig);
}

// Ctrl-Z while a key is awaited: the shell gets the terminal back as it was
// found, and the key read's settings return when the program is continued.
void on_stop(int) {
  int saved_errno = errno;
  bool was_raw = term.raw;
  struct termios raw_settings;
  if (was_raw) {
    tcgetattr(term.tty, &raw_settings);
    tcsetattr(term.tty, TCSANOW, &term.saved);
  }
  struct sigaction sa {}, mine {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTSTP, &sa, &mine);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP);  // stopped here until continued
  sigaction(SIGTSTP, &mine, nullptr);
  if (was_raw) tcsetattr(term.tty, TCSANOW, &raw_settings);
  errno = saved_errno;
}

bool codeset_is_utf8(const char* cs) {
  // The C/POSIX locale's ASCII gets UTF-8 too.
  return !cs || same_charset(cs, "UTF-8") || strcasecmp(cs, "ANSI_X3.4-1968") == 0 ||
         strcasecmp(cs, "ASCII") == 0 || strcasecmp(cs, "US-ASCII") == 0;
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

void open_missing_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int null = ::open("/dev/null", O_RDWR);  // the lowest free descriptor: fd itself
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      ::close(null);
    }
  }
}

void console_at_deadly_signal(void (*save)()) { term.save_at_signal = save; }

void console_start() {
  // Restoration is registered before the terminal is changed in any way.
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &sa, nullptr);
  sa.sa_handler = on_stop;
  sigaction(SIGTSTP, &sa, nullptr);
  // A reader that went away must not end the run half way through the files.
  signal(SIGPIPE, SIG_IGN);
  // Past the file size limit a write fails with EFBIG, as on a full disk,
  // instead of the process being killed.
  signal(SIGXFSZ, SIG_IGN);

  if (setlocale(LC_CTYPE, "")) {
    const char* cs = nl_langinfo(CODESET);
    if (cs && same_charset(cs, "CP866")) {
      term.utf8 = false;
      term.charset = "CP866";
    } else if (!codeset_is_utf8(cs) && make_glyphs(cs, term.glyphs)) {
      term.utf8 = false;
      term.other = true;
      term.charset = cs;
    }
  }
  setlocale(LC_CTYPE, "C");

  term.stdout_tty = isatty(1);
  term.tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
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
  raw_leave();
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
  write_all(term.screen, kCursorHome, sizeof kCursorHome - 1);
  write_all(term.screen, kEraseScreen, sizeof kEraseScreen - 1);
}

void set_text_color(int palette) {
  if (!term.screen_is_tty || !term.colours) return;
  palette &= 15;
  int code = (palette < 8 ? 30 : 90) + kPaletteToAnsi[palette & 7];
  char seq[8] = {'\x1b', '[', static_cast<char>('0' + code / 10), static_cast<char>('0' + code % 10),
                 kForegroundFmt};
  write_all(term.screen, seq, 5);
  term.colour_used = true;
}

void console_write(const char* text, std::size_t n) {
  if (!term.screen_is_tty) {
    write_shown(term.screen, text, n, true, term.screen_caret);
    return;
  }
  // "\n" keeps the column here, unlike a line feed on a cooked terminal.
  each_line(
      text, n, [](const char* piece, std::size_t len) { write_shown(term.screen, piece, len, true, term.screen_caret); },
      [] { write_all(term.screen, kIndex, sizeof kIndex - 1); });
}

void console_write(const char* text) { console_write(text, std::strlen(text)); }

void console_write_native(const char* text, std::size_t n) {
  write_shown(term.screen, text, n, false, term.screen_caret);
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

void stderr_write(const char* text, std::size_t n) { write_shown(2, text, n, true, isatty(2) != 0); }

void stderr_write_native(const char* text, std::size_t n) { write_all(2, text, n); }

const char* terminal_charset() { return term.charset.c_str(); }

std::string error_text(int error) {
  // The user's locale, for the language and the charset of the text.
  static locale_t user = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
  if (user == static_cast<locale_t>(0)) return std::strerror(error);
  return strerror_l(error, user);
}

namespace {

// Writes standard output text; on a terminal a line end returns to column 1.
void stdout_emit(const char* text, std::size_t n) {
  if (!term.stdout_tty) {
    write_shown(1, text, n, true, false);
    return;
  }
  each_line(
      text, n, [](const char* piece, std::size_t len) { write_shown(1, piece, len, true, true); },
      [] { write_all(1, "\r\n", 2); });
}

void buffered_write(char* buf, std::size_t* len, const char* text, std::size_t n) {
  if (term.stdout_tty) {
    stdout_emit(text, n);
    return;
  }
  while (n > 0) {
    std::size_t take = kStdoutBuffer - *len;
    if (take > n) take = n;
    std::memcpy(buf + *len, text, take);
    *len += take;
    text += take;
    n -= take;
    if (*len == kStdoutBuffer) {
      stdout_emit(buf, *len);
      *len = 0;
    }
  }
}

}  // namespace

void out_write(const char* text, std::size_t n) { buffered_write(term.out_buf, &term.out_len, text, n); }

void out_flush() {
  if (term.out_len) stdout_emit(term.out_buf, term.out_len);
  term.out_len = 0;
}

void fmt_write(const char* text, std::size_t n) { buffered_write(term.fmt_buf, &term.fmt_len, text, n); }

void fmt_flush() {
  if (term.fmt_len) stdout_emit(term.fmt_buf, term.fmt_len);
  term.fmt_len = 0;
}


namespace {

int tty_pending = -1;  // a byte read ahead that belongs to the next key

// One byte from the terminal; waits at most `ms` (forever when negative).
bool tty_byte(unsigned char* b, int ms) {
  if (tty_pending >= 0) {
    *b = static_cast<unsigned char>(tty_pending);
    tty_pending = -1;
    return true;
  }
  if (ms >= 0 && !has_data_within(term.tty, ms)) return false;
  for (;;) {
    ssize_t r = ::read(term.tty, b, 1);
    if (r < 0 && errno == EINTR) continue;
    return r == 1;
  }
}

void tty_unread(unsigned char b) { tty_pending = b; }

int tty_key();  // one key from the terminal, in raw mode

}  // namespace

int read_key() {
  if (term.tty < 0) {
    unsigned char b;
    for (;;) {
      ssize_t r = ::read(0, &b, 1);
      if (r < 0 && errno == EINTR) continue;
      return r == 1 ? b : kKeyEnd;
    }
  }
  // Raw mode only for the read itself: between reads the terminal is as found.
  raw_enter();
  int key = tty_key();
  raw_leave();
  return key;
}

namespace {

int tty_key() {
  unsigned char b;
  if (!tty_byte(&b, -1)) return kKeyEnd;
  bool sequence = b == 0x1B || (term.utf8 && b >= 0x80);
  if (!sequence) return b;
  // The rest of an escape sequence or of a multi-byte character belongs to
  // the same key. Exactly its bytes are taken, so that a key typed right
  // behind it (or arriving in the same read) is not lost.
  unsigned char c;
  if (b != 0x1B) {
    int more = (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : 0;
    for (int k = 0; k < more && tty_byte(&c, kEscapeWaitMs); ++k) {
      if ((c & 0xC0) != 0x80) {
        tty_unread(c);  // not part of this character: the next key
        break;
      }
    }
    return kKeyOther;
  }
  // Escape alone, ESC [ ... final byte (cursor and function keys; the Linux
  // console adds a second "[" for F1-F5), ESC O x, or ESC with one key (Alt).
  if (!tty_byte(&c, kEscapeWaitMs)) return kKeyOther;
  if (c == 'O') {
    tty_byte(&c, kEscapeWaitMs);
  } else if (c == '[') {
    bool first = true;
    while (tty_byte(&c, kEscapeWaitMs)) {
      if (c >= 0x40 && c <= 0x7E && !(first && c == '[')) break;
      first = false;
    }
  }
  return kKeyOther;
}

}  // namespace

void console_give_back_terminal() { raw_leave(); }

std::string from_terminal_charset(const char* text) {
  if (term.other) return Converter(term.charset.c_str(), "CP866").all(text);
  return term.utf8 ? utf8_to_cp866(text) : text;
}

}  // namespace l7
