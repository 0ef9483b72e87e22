#include "record_scan.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "input_formats.h"
#include "work_pool.h"

namespace l7 {
namespace {

constexpr unsigned kMostWindowParts = 256;
// A plain pass holds at least this many bytes: two line feeds for empty
// names, three numbers of a digit each with a sign between and the line
// feed that ends the line.
constexpr std::size_t kLeastPassBytes = 8;
// Runs of plain records a part may hold, one per this many of its passes;
// a part with more stops early and the rest is read on the stage's thread.
constexpr unsigned kPassesPerRun = 4;
// A guessed record start is taken when this many plain passes follow it.
constexpr unsigned kGuessPasses = 2;

// Plain passes from one start on, up to the first that is not plain (if
// `serial`, that pass begins at `end`) or that begins behind the part.
struct PlainRun {
  std::uint32_t start, end;    // offsets in the window
  std::uint32_t first, count;  // its records in the window's arrays
  std::uint32_t line_feeds;
  bool serial;
};

struct Part {
  std::size_t from, to;  // the bytes its passes begin in
  std::uint32_t first, capacity;  // its share of the window's arrays of records
  PlainRun* runs;                 // its share of the window's array of runs
  std::uint32_t run_count, run_capacity;
};

}  // namespace

struct ScanWindow {
  const unsigned char* bytes = nullptr;  // the window as it stood when it was parsed
  std::uint64_t start = 0;               // the offset of its first byte in the input
  std::size_t length = 0;                // at most 2^32 - 1
  Part parts[kMostWindowParts];
  unsigned part_count = 0;
  unsigned part = 0, run = 0;  // the next run to check, in order
  bool open = false;
  std::uint64_t serial_at = ~std::uint64_t{0};  // a pass found not plain: the loop's own
  Record* records = nullptr;
  PlainPass* passes = nullptr;
  std::size_t capacity = 0;
  PlainRun* runs = nullptr;
  std::size_t run_capacity = 0;
};

namespace {

// Whether passes that read plainly begin at `at`: kGuessPasses of them, or
// fewer up to close to the window's end.
bool looks_like_start(const unsigned char* p, std::size_t end, std::size_t at) {
  Record r{};
  PlainPass pass;
  for (unsigned i = 0; i < kGuessPasses; ++i) {
    if (!read_plain_record(p, end, at, r, pass)) return i > 0 && end - at < 256;
    at += pass.length;
  }
  return true;
}

// The first line start at or behind `at`, below `to`, that looks like a
// pass's start; `to` when there is none.
std::size_t guess_start(const unsigned char* p, std::size_t end, std::size_t at, std::size_t to) {
  for (;;) {
    if (at > 0 && p[at - 1] != '\n') {
      const void* lf = std::memchr(p + at, '\n', to - at);
      if (!lf) return to;
      at = static_cast<std::size_t>(static_cast<const unsigned char*>(lf) - p) + 1;
    }
    if (at >= to) return to;
    if (looks_like_start(p, end, at)) return at;
    ++at;
  }
}

void parse_part(ScanWindow& w, Part& part, bool first_part) {
  const unsigned char* p = w.bytes;
  std::size_t end = w.length;
  part.run_count = 0;
  std::uint32_t next = part.first, last = part.first + part.capacity;
  std::size_t at = first_part ? part.from : guess_start(p, end, part.from, part.to);
  while (at < part.to && part.run_count < part.run_capacity) {
    PlainRun& run = part.runs[part.run_count++];
    run = PlainRun{static_cast<std::uint32_t>(at), 0, next, 0, 0, false};
    while (at < part.to && next < last && read_plain_record(p, end, at, w.records[next], w.passes[next])) {
      at += w.passes[next].length;
      run.line_feeds += w.passes[next].line_feeds;
      ++next;
    }
    run.end = static_cast<std::uint32_t>(at);
    run.count = next - run.first;
    if (at >= part.to || next == last) break;
    run.serial = true;
    at = guess_start(p, end, at + 1, part.to);
  }
}

}  // namespace

RecordScan::RecordScan(TextSource& input, Record& record, WorkPool& pool, ScanSizes sizes, bool allowed)
    : input_(input), record_(record), pool_(pool), sizes_(sizes), allowed_(allowed) {}

RecordScan::~RecordScan() {
  if (!window_) return;
  std::free(window_->records);
  std::free(window_->passes);
  std::free(window_->runs);
  delete window_;
}

bool RecordScan::make_room(ScanWindow& w, std::size_t n) {
  w.length = n < sizes_.window ? n : sizes_.window;
  if (w.length > 0xFFFFFFFFu) w.length = 0xFFFFFFFFu;
  std::size_t size = sizes_.part;
  if (w.length / size >= kMostWindowParts) size = w.length / kMostWindowParts + 1;
  w.part_count = static_cast<unsigned>((w.length + size - 1) / size);
  std::size_t need = 0, runs = 0;
  for (unsigned k = 0; k < w.part_count; ++k) {
    Part& part = w.parts[k];
    part.from = k * size;
    part.to = part.from + size < w.length ? part.from + size : w.length;
    part.first = static_cast<std::uint32_t>(need);
    part.capacity = static_cast<std::uint32_t>((part.to - part.from) / kLeastPassBytes + 1);
    part.run_capacity = part.capacity / kPassesPerRun + 2;
    need += part.capacity;
    runs += part.run_capacity;
  }
  if (runs > w.run_capacity) {
    std::free(w.runs);
    w.runs = static_cast<PlainRun*>(std::malloc(runs * sizeof(PlainRun)));
    w.run_capacity = w.runs ? runs : 0;
    if (!w.runs) return false;
  }
  for (unsigned k = 0, r = 0; k < w.part_count; r += w.parts[k++].run_capacity) w.parts[k].runs = w.runs + r;
  ++need;  // the last one for a pass read again
  if (need > w.capacity) {
    std::free(w.records);
    std::free(w.passes);
    w.records = static_cast<Record*>(std::malloc(need * sizeof(Record)));
    w.passes = static_cast<PlainPass*>(std::malloc(need * sizeof(PlainPass)));
    w.capacity = w.records && w.passes ? need : 0;
    if (!w.capacity) return false;
  }
  return true;
}

bool RecordScan::new_window(std::uint64_t at) {
  std::size_t n;
  const unsigned char* p = input_.buffered(&n);
  if (n == 0 || !input_.buffered_as_read()) return false;
  if (!window_) {
    window_ = new (std::nothrow) ScanWindow;
    if (!window_) {
      allowed_ = false;
      return false;
    }
  }
  ScanWindow& w = *window_;
  w.bytes = p;
  w.start = at;
  // Memory short of a window's arrays makes the windows smaller, down to
  // one part; without room even for that the loop reads every pass itself.
  while (!make_room(w, n)) {
    if (sizes_.window <= sizes_.part) {
      allowed_ = false;
      return false;
    }
    sizes_.window /= 2;
  }
  pool_.for_each_part(w.part_count, [&w](unsigned k) { parse_part(w, w.parts[k], k == 0); });
  w.part = w.run = 0;
  w.open = true;
  return true;
}

namespace {

// The bytes of a name field from `written` on (1 to 10 of them are the
// pass's own) become those of the same field of the record before: two
// masked words instead of a copy of a varying length.
inline void keep_behind(char* field, const char* before, unsigned written) {
  std::uint64_t head, head_before;
  std::uint16_t tail, tail_before;
  std::memcpy(&head, field, 8);
  std::memcpy(&head_before, before, 8);
  std::memcpy(&tail, field + 8, 2);
  std::memcpy(&tail_before, before + 8, 2);
  static_assert(kNameSize == 10, "a name field is a word and two bytes");
  const std::uint64_t own_head = written >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * written)) - 1;
  const unsigned tail_written = written > 8 ? written - 8 : 0;
  const std::uint16_t own_tail = static_cast<std::uint16_t>((1u << (8 * tail_written)) - 1);
  head = (head & own_head) | (head_before & ~own_head);
  tail = static_cast<std::uint16_t>((tail & own_tail) | (tail_before & ~own_tail));
  std::memcpy(field, &head, 8);
  std::memcpy(field + 8, &tail, 2);
}

}  // namespace

void RecordScan::store_run(std::uint32_t first, std::uint32_t count, Store store, void* context) {
  ScanWindow& w = *window_;
  // The names hold what the record before left behind their NUL.
  const Record* before = &record_;
  for (std::uint32_t i = first; i < first + count; ++i) {
    // The records were read on other cores: their lines are asked for
    // ahead of their turn.
    if (i + 16 < first + count) __builtin_prefetch(&w.records[i + 16], 1);
    Record& r = w.records[i];
    const PlainPass& pass = w.passes[i];
    keep_behind(r.section, before->section, pass.section_written);
    keep_behind(r.trainer, before->trainer, pass.trainer_written);
    before = &r;
  }
  record_ = w.records[first + count - 1];
  store(w.records + first, count, context);
}

std::size_t RecordScan::take(Store store, void* context) {
  if (!allowed_) return 0;
  std::size_t stored = 0;
  for (;;) {
    std::uint64_t cur = input_.position();
    if (window_ && cur == window_->serial_at) return stored;
    if (!window_ || !window_->open || cur >= window_->start + window_->length) {
      if (window_) window_->open = false;
      if (!new_window(cur)) return stored;
    }
    ScanWindow& w = *window_;
    std::size_t at = static_cast<std::size_t>(cur - w.start);
    // The runs that begin before here were guessed wrong.
    while (w.part < w.part_count) {
      Part& part = w.parts[w.part];
      if (w.run < part.run_count && part.runs[w.run].start >= at) break;
      if (w.run < part.run_count) {
        ++w.run;
      } else {
        ++w.part;
        w.run = 0;
      }
    }
    const PlainRun* run = w.part < w.part_count ? &w.parts[w.part].runs[w.run] : nullptr;
    if (run && run->start == at) {
      if (run->count > 0) {
        store_run(run->first, run->count, store, context);
        input_.consume(run->end - at, run->line_feeds);
        stored += run->count;
      }
      if (run->serial) w.serial_at = w.start + run->end;
      ++w.run;
      continue;
    }
    // No guess met the true start: the pass here is read again on this
    // thread, from the bytes as the input holds them now.
    std::size_t n;
    const unsigned char* p = input_.buffered(&n);
    std::size_t end = w.length - at;
    if (n < end) end = n;
    std::uint32_t slot = static_cast<std::uint32_t>(w.capacity - 1);
    if (!read_plain_record(p, end, 0, w.records[slot], w.passes[slot])) {
      w.serial_at = cur;
      return stored;
    }
    store_run(slot, 1, store, context);
    input_.consume(w.passes[slot].length, w.passes[slot].line_feeds);
    ++stored;
  }
}

}  // namespace l7
