#include "text_source.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "platform/address_space.h"
#include "platform/text_mode.h"
#include "text_space.h"

namespace l7 {
namespace {

// The line feeds among the n bytes at p, eight at a time.
std::uint64_t line_feeds_in(const unsigned char* p, std::size_t n) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full, kFeeds = 0x0A0A0A0A0A0A0A0Aull;
  std::uint64_t lines = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t v;
    std::memcpy(&v, p + i, 8);
    v ^= kFeeds;  // a line feed is now a zero byte
    // The top bit of each byte that is zero, and of no other.
    std::uint64_t zero = ~(((v & kLow7) + kLow7) | v | kLow7);
    lines += static_cast<std::uint64_t>(__builtin_popcountll(zero));
  }
  for (; i < n; ++i) lines += p[i] == 0x0A;
  return lines;
}

}  // namespace

int TextSource::open(const char* name, const char* charset, ReadFailure on_read_failure) {
  if (file_.is_open()) {
    flags_ |= Failed;
    return EBUSY;
  }
  File opened;
  if (int error = opened.open(name, File::Read)) {
    flags_ = Bad;
    return error;
  }
  return open(opened, name, charset, on_read_failure);
}

int TextSource::open(File& opened, const char* name, const char* charset, ReadFailure on_read_failure) {
  if (file_.is_open()) {
    flags_ |= Failed;
    return EBUSY;
  }
  file_.take(opened);
  if (!big_buf_) {
    big_buf_.reset(new (std::nothrow) unsigned char[large_buffer_size(kBigSize)]);
    if (big_buf_) {
      buf_ = big_buf_.get();
      buf_size_ = large_buffer_size(kBigSize);
    }
  }
  failures_.start(name, on_read_failure);
  flags_ = 0;
  data_ended_ = false;
  translated_ = false;
  line_feeds_ = 0;
  non_blank_ = false;
  last_text_line_ = 0;
  rpos_ = rend_ = counted_ = 0;
  base_ = 0;
  subs_.clear();
  layer_subs_.clear();
  next_sub_ = 0;
  utf8_ = Utf8Probe();
  utf8_line_ = 0;
  charset_.reset();
  if (TextCharsetLayer::needed(charset)) charset_ = std::make_unique<TextCharsetLayer>(charset, true);
  return 0;
}

void TextSource::close() {
  if (!file_.is_open()) {
    flags_ |= Failed;
    return;
  }
  int error = file_.close();
  rpos_ = rend_ = counted_ = 0;
  flags_ = error ? static_cast<unsigned>(Bad) : 0u;
}

void TextSource::note_last_text(std::size_t from, std::size_t upto) {
  // From the end back to the first byte that is not whitespace: its line is
  // the one before as many line feeds as stand behind it.
  std::uint64_t behind = 0;
  for (std::size_t i = upto; i > from; --i) {
    unsigned char b = buf_[i - 1];
    if (!is_space(b)) {
      last_text_line_ = line_feeds_ - behind + 1;
      return;
    }
    behind += b == 0x0A;
  }
}

void TextSource::count_consumed(std::size_t upto) {
  if (upto <= counted_) return;
  line_feeds_ += line_feeds_in(buf_ + counted_, upto - counted_);
  for (std::size_t i = counted_; !non_blank_ && i < upto; ++i) non_blank_ = !is_space(buf_[i]);
  note_last_text(counted_, upto);
  counted_ = upto;
}

void TextSource::consume(std::size_t n, std::uint64_t line_feeds) {
  if (n == 0) return;
  count_consumed(rpos_);
  rpos_ += n;
  line_feeds_ += line_feeds;
  note_last_text(counted_, rpos_);
  counted_ = rpos_;
  non_blank_ = true;
}

TextSource::Consumed TextSource::take_consumed() {
  count_consumed(rpos_);
  Consumed c{line_feeds_, non_blank_};
  non_blank_ = false;
  return c;
}

std::uint64_t TextSource::line() {
  count_consumed(rpos_);
  return line_feeds_ + 1;
}

std::uint64_t TextSource::last_text_line() {
  count_consumed(rpos_);
  return last_text_line_;
}

std::uint64_t TextSource::line_at(std::size_t i) const {
  return line_feeds_ + 1 + (i > counted_ ? line_feeds_in(buf_ + counted_, i - counted_) : 0);
}

const unsigned char* TextSource::look_ahead(std::size_t n, std::size_t* got, bool to_line_end) {
  auto line_ends = [&] { return to_line_end && std::memchr(buf_ + rpos_, '\n', rend_ - rpos_); };
  if (rend_ - rpos_ < n && file_.is_open() && !data_ended_ && !line_ends()) {
    // The unread bytes move to the front and more are read behind them.
    count_consumed(rpos_);
    std::size_t left = rend_ - rpos_;
    std::memmove(buf_, buf_ + rpos_, left);
    base_ += rpos_;
    rpos_ = counted_ = 0;
    rend_ = left;
    while (rend_ < n && !line_ends() && append()) {
    }
  }
  std::size_t have = rend_ - rpos_;
  *got = have < n ? have : n;
  return buf_ + rpos_;
}

void TextSource::read_to_end() {
  rpos_ = rend_;
  while (fill()) rpos_ = rend_;
  utf8_.end();
}

bool TextSource::fill() {
  if (!file_.is_open() || data_ended_) return false;
  count_consumed(rpos_);
  base_ += rend_;
  rpos_ = rend_ = counted_ = 0;
  translated_ = false;
  return append();
}

bool TextSource::append() {
  if (!file_.is_open() || data_ended_) return false;
  for (;;) {
    unsigned char* at = buf_ + rend_;
    std::size_t room = buf_size_ - rend_;
    long r;
    if (charset_) {
      layer_subs_.clear();
      r = charset_->read(file_, at, room, layer_subs_);
    } else {
      r = file_.read(at, room);
    }
    if (r < 0) {
      read_failed(errno);
      return false;  // held: the data ends here
    }
    if (r == 0) return false;
    std::size_t n = static_cast<std::size_t>(r);
    // Text mode: carriage returns vanish and 0x1A ends the data for good;
    // each '?' of the layer moves with its byte.
    marks_.resize(layer_subs_.size());
    for (std::size_t k = 0; k < layer_subs_.size(); ++k) marks_[k] = layer_subs_[k].at;
    std::size_t mark_count = marks_.size();
    std::size_t kept = text_mode_read(at, n, data_ended_, marks_.data(), &mark_count);
    if (kept != n || data_ended_ || !layer_subs_.empty()) translated_ = true;
    std::size_t first_new = subs_.size();
    for (std::size_t k = 0; k < mark_count; ++k)
      subs_.push_back({base_ + rend_ + marks_[k], 0, layer_subs_[k].lacking});
    n = kept;
    // The lines of the new substitutes, counted over the bytes before them.
    std::size_t from = counted_;
    std::uint64_t lines = line_feeds_ + 1;
    for (std::size_t s = first_new; s < subs_.size(); ++s) {
      std::size_t i = static_cast<std::size_t>(subs_[s].at - base_);
      if (i > from) {
        lines += line_feeds_in(buf_ + from, i - from);
        from = i;
      }
      subs_[s].line = lines;
    }
    if (!charset_ && utf8_.valid()) {
      std::size_t first = utf8_.feed(at, n);
      if (first != Utf8Probe::kNone) utf8_line_ = line_at(rend_ + first);
    }
    if (n == 0) {
      if (data_ended_) return false;
      continue;  // a chunk of carriage returns only
    }
    rend_ += n;
    return true;
  }
}

}  // namespace l7
