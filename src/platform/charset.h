// Conversions between the program's code page 866 text and UTF-8, and
// between any two charsets the C library's iconv knows.
#pragma once

#include <cstddef>
#include <string>

namespace l7 {

// Writes the UTF-8 form of one code page 866 byte at `out` (one to three
// bytes) and returns the end.
char* put_utf8(unsigned char cp866_byte, char* out);
// The code page 866 form of a UTF-8 text; characters the page lacks, broken
// sequences and NUL become '?'.
std::string utf8_to_cp866(const char* text);

// Whether iconv converts between `charset` and code page 866 both ways.
// Throws std::bad_alloc when iconv has no memory to tell, as the
// converters below do.
bool charset_known(const char* charset);
// Whether two charset names name the same charset (case, '-' and '_' aside;
// the names of code page 866 and of UTF-8 taken as one).
bool same_charset(const char* a, const char* b);

// A running conversion from one charset to another; characters the target
// lacks, and broken input, become '?'.
class Converter {
 public:
  // Throws std::bad_alloc when iconv_open fails for lack of memory; any
  // other failure leaves it not ok().
  Converter(const char* from, const char* to);
  ~Converter();
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != kNone; }
  // From code page 866: a box-drawing character the target lacks becomes its
  // ASCII stand-in (ascii_frame) instead of '?'.
  void frames_in_ascii() { frames_in_ascii_ = true; }
  // Whether the conversion is done by a table alone, with no iconv call: safe
  // in a signal handler once it has run.
  bool by_table() const { return from_cp866_to_utf8_; }
  // Converts from `*in` (`*in_left` bytes) into `out` (`out_size` bytes) as far
  // as both allow; advances `*in`, lowers `*in_left`, returns the bytes
  // written. An incomplete character at the end of the input stays unread
  // unless `last` says no more input follows.
  std::size_t run(const char** in, std::size_t* in_left, char* out, std::size_t out_size, bool last);
  // A whole text at once.
  std::string all(const std::string& text);

 private:
  static constexpr std::size_t kNone = ~static_cast<std::size_t>(0);
  std::size_t char_length(const char* at, std::size_t left);  // 0: not one valid character
  bool from_cp866_to_utf8_;    // the report's common case, done by table: iconv is slow at it
  bool frames_in_ascii_ = false;
  std::size_t cd_ = kNone;     // the iconv descriptor
  std::size_t probe_ = kNone;  // from -> UTF-32, to tell how long a character is
};

// The form of every code page 866 byte in `charset`, at most four bytes each.
struct Cp866Glyphs {
  char bytes[256][4];
  unsigned char length[256];
};
// False when iconv does not know `charset`.
bool make_glyphs(const char* charset, Cp866Glyphs& glyphs);

}  // namespace l7
