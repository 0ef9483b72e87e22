// The text input operations over arbitrary bytes: a sequence of field reads
// of arbitrary capacity, float reads, int reads and peeks, chosen by the
// input, runs on a text-mode stream and on the model side by side. Every
// result, every flag and every byte of the field buffer must agree; nothing
// may be written around the field buffer. Each read on a good stream is
// also made over a ByteCursor holding the bytes ahead, cut short anywhere:
// where the cursor stays good, the stream's read must have read the same
// value, the same bytes and line feeds, and met nothing a warning tells.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "model.h"
#include "scratch.h"
#include "run_files.h"
#include "run_state.h"
#include "text_source.h"
#include "text_input.h"

using namespace l7;

namespace {

TextSource s;
constexpr std::size_t kGuard = 32;
constexpr unsigned char kGuardByte = 0xA5;

// A ByteCursor over the bytes the model has ahead, as many as `o` picks:
// most often a few, now and then all of them.
ByteCursor cursor_ahead(const model::Input& m, std::uint32_t o) {
  std::uint32_t h = o * 2654435761u;
  std::size_t room = m.d.size() - m.pos;
  std::size_t cut = (h >> 28) < 4 ? room : std::min<std::size_t>(room, (h >> 20) & 0x3F);
  return ByteCursor(reinterpret_cast<const unsigned char*>(m.d.data()), m.pos + cut, m.pos);
}

// After a read on a good stream: a cursor still good read what the stream read.
void check_plain(const ByteCursor& c, const model::Input& m, std::size_t from, bool same_value) {
  if (!c.good()) return;
  L7_CHECK(s.good(), "the cursor read as plain what set a flag on the stream");
  L7_CHECK(same_value, "the cursor read another value than the stream");
  L7_CHECK(c.at() == m.pos, "the cursor consumed other bytes than the stream");
  std::size_t lf = 0;
  for (std::size_t i = from; i < m.pos; ++i) lf += m.d[i] == '\n';
  L7_CHECK(c.line_feeds() == lf, "the cursor counted other line feeds");
}

void check_same_state(const model::Input& m) {
  L7_CHECK(s.flags() == m.flags, "flags differ from the model");
  int got = next_byte(s);
  L7_CHECK(got == m.next_byte(), "peek differs from the model");
  if (s.flags() != 0) L7_CHECK(got == kEndOfInput, "peek after a set flag gives a byte");
  L7_CHECK(s.flags() == m.flags, "peek changed the flags");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  scratch::enter();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider fdp(data, size);
  // Operations are taken from the end of the input, the file from the front.
  int ops = fdp.ConsumeIntegralInRange<int>(0, 48);
  std::vector<std::uint32_t> op(static_cast<std::size_t>(ops));
  for (auto& o : op) o = fdp.ConsumeIntegral<std::uint32_t>();
  // A long run of one filler byte in front of the content puts the content
  // across the stream's 64 KiB buffer boundary.
  std::uint8_t pad = fdp.ConsumeIntegral<std::uint8_t>();
  std::string file;
  // One input in eight: writing 64 KiB slows the fuzzing down.
  if ((pad & 7) == 7) {
    static const char kFill[] = {'\r', ' ', '\n', '0', 'a', '\t', '\r', '1'};
    std::size_t len = 65536 - 128 + (pad >> 3) * 8;
    file.assign(len, kFill[(pad >> 3) & 7]);
  }
  std::string rest = fdp.ConsumeRemainingBytesAsString();
  file += rest;
  scratch::write_file("in.txt", file.data(), file.size());

  L7_CHECK(s.open("in.txt", nullptr, end_by_read_failure) == 0, "the text file did not open");
  model::Input m(model::text_mode(file));

  for (std::uint32_t o : op) {
    unsigned before = s.flags();
    const std::size_t from = m.pos;
    ByteCursor ahead = cursor_ahead(m, o);
    switch (o & 3) {
      case 0: {
        // Capacities 1 to 255, the program's 10 and 80 more often.
        std::size_t n = (o >> 2) & 0xFF;
        if (n == 0) n = (o & 0x400) ? 10 : 80;
        unsigned char fill = static_cast<unsigned char>(o >> 24);
        std::vector<unsigned char> buf(n + 2 * kGuard, kGuardByte);
        std::memset(buf.data() + kGuard, fill, n);
        std::vector<char> want(n, static_cast<char>(fill));
        read_field(s, reinterpret_cast<char*>(buf.data() + kGuard), n);
        m.field(want.data(), n);
        if (before == 0) {
          std::vector<char> quick(n, static_cast<char>(fill));
          std::size_t stored = read_field(ahead, quick.data(), n);
          check_plain(ahead, m, from, std::memcmp(quick.data(), want.data(), stored + 1) == 0);
        }
        for (std::size_t i = 0; i < kGuard; ++i) {
          L7_CHECK(buf[i] == kGuardByte, "the field read wrote before its buffer");
          L7_CHECK(buf[kGuard + n + i] == kGuardByte, "the field read wrote behind its buffer");
        }
        L7_CHECK(std::memchr(buf.data() + kGuard, 0, n) != nullptr, "the field is not terminated");
        L7_CHECK(std::memcmp(buf.data() + kGuard, want.data(), n) == 0, "the field differs from the model");
        if (before != 0) L7_CHECK(buf[kGuard] == 0 && (s.flags() & TextSource::Failed),
                                  "a field read on a stream not good must store only the terminator and fail");
        break;
      }
      case 1: {
        std::uint32_t bits = o ^ 0x7FC00001u;  // an arbitrary start value, NaNs included
        float target, want;
        std::memcpy(&target, &bits, 4);
        std::memcpy(&want, &bits, 4);
        // Half of the reads with a note: what it takes down never changes the read.
        NumberNote note;
        read_float(s, target, (o & 0x10000) ? &note : nullptr);
        m.read_float(want);
        L7_CHECK(std::memchr(note.text, 0, sizeof note.text) != nullptr, "the note's text is not terminated");
        std::uint32_t got_bits, want_bits;
        std::memcpy(&got_bits, &target, 4);
        std::memcpy(&want_bits, &want, 4);
        if (s.flags() != 0 && (before != 0 || (s.flags() & TextSource::Failed)))
          L7_CHECK(got_bits == bits, "a failed float read changed its target");
        if (got_bits != bits) L7_CHECK(!std::isinf(target), "a float read stored an infinity");
        L7_CHECK(got_bits == want_bits, "the float read differs from the model");
        if (before == 0) {
          float quick;
          std::memcpy(&quick, &bits, 4);
          read_float(ahead, quick);
          std::uint32_t quick_bits;
          std::memcpy(&quick_bits, &quick, 4);
          check_plain(ahead, m, from, quick_bits == got_bits);
          if (ahead.good() && (o & 0x10000))
            L7_CHECK(!note.beyond && note.next == NumberNote::Other, "the cursor read as plain what a warning tells");
        }
        break;
      }
      case 2: {
        std::int16_t start = static_cast<std::int16_t>(o >> 8);
        std::int16_t target = start, want = start;
        NumberNote note;
        read_int(s, target, (o & 0x10000) ? &note : nullptr);
        m.read_int(want);
        L7_CHECK(std::memchr(note.text, 0, sizeof note.text) != nullptr, "the note's text is not terminated");
        if (s.flags() & TextSource::Failed) L7_CHECK(target == start, "a failed int read changed its target");
        L7_CHECK(target == want, "the int read differs from the model");
        if (before == 0) {
          std::int16_t quick = start;
          read_int(ahead, quick);
          check_plain(ahead, m, from, quick == target);
          if (ahead.good() && (o & 0x10000))
            L7_CHECK(!note.beyond && note.next == NumberNote::Other, "the cursor read as plain what a warning tells");
        }
        break;
      }
      case 3: {
        int got = next_byte(s);
        L7_CHECK(s.flags() == before, "peek changed the flags");
        L7_CHECK(got == kEndOfInput || (got >= 0 && got <= 255), "peek gave no byte and no marker");
        L7_CHECK(got != 0x0D && got != 0x1A, "text mode delivered a carriage return or 0x1A");
        break;
      }
    }
    L7_CHECK((s.flags() & before) == before, "a read cleared a flag");
    check_same_state(m);
  }
  s.close();
  return 0;
}
