#include "text_input.h"

#include <cstdlib>
#include <cstring>

#include <locale.h>

#include "number_text.h"
#include "text_space.h"

namespace l7 {

namespace {

// The text stays terminated: the note starts out all NUL.
void note_byte(NumberNote& note, int c) {
  if (note.length + 1 < NumberNote::kTextSize)
    note.text[note.length] = static_cast<char>(c);
  else
    note.cut_off = true;
  ++note.length;
}

// The stream, as the serial reads see it: its bytes, its flags End and
// Failed, and what a number read meets, which goes into `note` when there
// is one. The stream counts its own line feeds.
class StreamCursor {
 public:
  StreamCursor(TextSource& s, NumberNote* note) : s_(s), note_(note) {}

  bool good() const { return s_.good(); }
  int peek() { return s_.peek_byte(); }
  int take() { return s_.get_byte(); }
  const unsigned char* look_ahead(std::size_t n, std::size_t* got) { return s_.look_ahead(n, got); }
  void ran_out() {}  // the data ends there, and the rule takes it so
  void set(unsigned flags) { s_.set(flags); }
  void count_line_feed(bool) {}
  bool noting() const { return note_ != nullptr; }
  void keep(int c) {
    if (note_) note_byte(*note_, c);
  }
  void base(int b) { note_->base = b; }
  void beyond() {
    if (note_) note_->beyond = true;
  }
  // What a reader would take with the number goes into the note's text:
  // digits, and a comma or point between digits.
  void cut_short(NumberNote::Next next, const unsigned char* ahead, std::size_t got) {
    note_->next = next;
    for (std::size_t i = 0; i < got; ++i) {
      bool digit = rules::is_digit(ahead[i]);
      bool between = (ahead[i] == ',' || ahead[i] == '.') && i + 1 < got && rules::is_digit(ahead[i + 1]);
      if (!digit && !between) break;
      note_byte(*note_, ahead[i]);
    }
  }
  static constexpr bool may_convert_fully() { return true; }

 private:
  TextSource& s_;
  NumberNote* note_;
};

// A text that is all there is: the rules read it to its end and no further.
class WholeTextCursor {
 public:
  WholeTextCursor(const char* text, std::size_t n) : p_(reinterpret_cast<const unsigned char*>(text)), n_(n) {}

  bool good() const { return !failed_; }
  int peek() { return at_ < n_ ? p_[at_] : kEndOfInput; }
  int take() { return at_ < n_ ? p_[at_++] : kEndOfInput; }
  const unsigned char* look_ahead(std::size_t n, std::size_t* got) {
    *got = n_ - at_ < n ? n_ - at_ : n;
    return p_ + at_;
  }
  void ran_out() {}
  void set(unsigned flags) { failed_ = failed_ || (flags & TextSource::Failed); }
  void count_line_feed(bool) {}
  // What follows a number only matters as bytes left unread.
  static constexpr bool noting() { return false; }
  void keep(int) {}
  void base(int) {}
  void beyond() { beyond_ = true; }
  void cut_short(NumberNote::Next, const unsigned char*, std::size_t) {}
  static constexpr bool may_convert_fully() { return true; }

  bool at_end() const { return at_ == n_; }
  bool beyond_range() const { return beyond_; }

 private:
  const unsigned char* p_;
  std::size_t n_;
  std::size_t at_ = 0;
  bool failed_ = false;
  bool beyond_ = false;
};

locale_t c_numeric() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

}  // namespace

float rules::full_conversion(char* text, std::size_t kept, bool sticky, long scale) {
  text[0] = '0';
  text[1] = '.';
  std::size_t len = 2 + kept;
  if (sticky) text[len++] = '1';
  text[len++] = 'e';
  char num[32];
  std::size_t nl = int_text(scale, num);
  std::memcpy(text + len, num, nl);
  len += nl;
  text[len] = '\0';
  return strtof_l(text, nullptr, c_numeric());
}

std::size_t read_field(TextSource& s, char* buf, std::size_t size) {
  StreamCursor in(s, nullptr);
  return read_field(in, buf, size);
}

void read_float(TextSource& s, float& target, NumberNote* note) {
  StreamCursor in(s, note);
  read_float(in, target);
}

void read_int(TextSource& s, std::int16_t& target, NumberNote* note) {
  StreamCursor in(s, note);
  read_int(in, target);
}

int next_byte(TextSource& s) {
  if (!s.good()) return kEndOfInput;
  return s.peek_byte();
}

WholeFloat read_whole_float(const char* text, std::size_t n, float& value) {
  if (n == 0 || is_space(static_cast<unsigned char>(text[0]))) return WholeFloat::NotNumber;
  WholeTextCursor in(text, n);
  float read = 0.0f;
  read_float(in, read);
  if (!in.good() || !in.at_end()) return WholeFloat::NotNumber;
  value = read;
  if (in.beyond_range()) return WholeFloat::TooLarge;
  if (read == 0.0f) {
    // A digit other than 0 before the exponent: the value was not 0.
    for (std::size_t i = 0; i < n && text[i] != 'e' && text[i] != 'E'; ++i)
      if (text[i] >= '1' && text[i] <= '9') return WholeFloat::ReadAsZero;
  }
  return WholeFloat::Read;
}

void trim_name(char* name) {
  std::size_t len = std::strlen(name);
  std::size_t i = 0;
  while (i < len && (name[i] == ' ' || name[i] == '\t')) ++i;
  std::size_t j = len;
  while (j > i && (name[j - 1] == ' ' || name[j - 1] == '\t' || name[j - 1] == '\n')) --j;
  // Now name[i..j) is the text; moving it forward in increasing order reads
  // every byte before it can be overwritten.
  if (i > 0)
    for (std::size_t k = i; k < j; ++k) name[k - i] = name[k];
  name[j - i] = '\0';
}

}  // namespace l7
