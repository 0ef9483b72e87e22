#include "platform/text_output.h"

#include <cstring>

#include "platform/text_mode.h"

namespace l7 {

int TextOutput::open(const char* name, const char* charset, bool background) {
  if (int error = file_.open(name, File::Write)) return error;
  close_error_ = 0;
  charset_.reset();
  if (TextCharsetLayer::needed(charset)) charset_ = std::make_unique<TextCharsetLayer>(charset, false);
  out_.start(file_.descriptor(), charset_.get(), OutputBuffer::Units{true, 0}, SIZE_MAX, background);
  return 0;
}

void TextOutput::close() {
  if (!file_.is_open()) return;
  int error = out_.finish();
  int closed = file_.close();
  // The close's own failure is the one told, as the last.
  close_error_ = closed ? closed : error;
}

void TextOutput::write(const void* text, std::size_t n) {
  // Through a piece of stored text at a time.
  unsigned char stored[4096];
  const unsigned char* at = static_cast<const unsigned char*>(text);
  while (n > 0) {
    std::size_t take = n < sizeof stored / 2 ? n : sizeof stored / 2;
    out_.put(stored, text_mode_write(at, take, stored));
    at += take;
    n -= take;
  }
}

}  // namespace l7
