#include "queryindex.h"

#include <cmath>
#include <memory>
#include <utility>

namespace {

// The query stages' working memory, kept from one stage to the next so that
// it is mapped once per run; every stage fills it afresh.
struct Scratch {
  std::unique_ptr<stud[]> recs;  // not cleared: every record is read over it
  std::size_t capacity = 0;      // records
  std::vector<std::uint32_t> heads, next;  // the name index's chains
  std::vector<float> cost_max;             // the search by cost's tree of maxima
};
Scratch& scratch() {
  static Scratch s;
  return s;
}

}  // namespace

void DataFile::load(FileStream& s) {
  Scratch& m = scratch();
  std::int64_t size = s.file_size();
  std::size_t want = (size > 0 ? static_cast<std::size_t>(size) / z : 0) + 1;
  count = 0;
  tail_len = 0;
  for (;;) {
    if (m.capacity < want) {
      std::unique_ptr<stud[]> more(new stud[want]);
      if (count) std::memcpy(more.get(), m.recs.get(), count * sizeof(stud));
      m.recs = std::move(more);
      m.capacity = want;
    }
    recs = m.recs.get();
    // One transfer for all that is left room for; a file that is longer
    // than it said gets more room and the next transfer.
    std::size_t room = (m.capacity - count) * z;
    std::size_t got = s.read_bytes(recs + count, room);
    count += got / z;
    tail_len = got % z;
    if (tail_len) std::memcpy(tail, reinterpret_cast<unsigned char*>(recs + count), tail_len);
    if (got < room) break;
    want = m.capacity * 2;
  }
  s.clear_end_and_failed();
  loaded = true;
}

NameIndex::NameIndex(const DataFile& data, std::size_t offset)
    : recs_(data.recs), offset_(offset), heads_(scratch().heads), next_(scratch().next) {
  const std::size_t n = data.count;
  buckets_ = n / 2 + 1;
  heads_.assign(buckets_, kNone);
  next_.resize(n);
  // From the last record back, so that each chain comes out in file order.
  // The heads are met in no order, so each is asked for from memory some
  // records ahead of its use, and many such waits overlap.
  constexpr std::size_t kAhead = 16;
  std::size_t ahead[kAhead];
  for (std::size_t t = 0; t < n + kAhead; ++t) {  // t counts records from the last
    if (t >= kAhead) {
      std::uint32_t i = static_cast<std::uint32_t>(n - 1 - (t - kAhead));
      std::uint32_t& head = heads_[ahead[t % kAhead]];
      next_[i] = head;
      head = i;
    }
    if (t < n) {
      const char* f = field(static_cast<std::uint32_t>(n - 1 - t));
      std::size_t b = bucket(hash(f, field_len(f, kField)));
      __builtin_prefetch(&heads_[b], 1);
      ahead[t % kAhead] = b;
    }
  }
}

std::uint32_t NameIndex::first(const char* name) const {
  std::uint32_t found = kNone;
  each(name, [&](std::uint32_t i) {
    found = i;
    return false;
  });
  return found;
}

// A hash of the name's bytes up to its NUL; the bytes behind it do not count.
std::uint32_t NameIndex::hash(const char* text, std::size_t len) {
  std::uint64_t a = 0, b = 0;
  std::memcpy(&a, text, len < 8 ? len : 8);
  if (len > 8) std::memcpy(&b, text + 8, len - 8);
  std::uint64_t x = a * 0x9E3779B97F4A7C15ull ^ (b + len) * 0xC2B2AE3D27D4EB4Full;
  x ^= x >> 29;
  x *= 0xBF58476D1CE4E5B9ull;
  return static_cast<std::uint32_t>(x >> 32);
}

CostTree::CostTree(const DataFile& data) : data_(data), max_(scratch().cost_max) {
  std::size_t n = (data.count + kBlock - 1) / kBlock;
  std::size_t total = 0;
  for (std::size_t w = n; w > 0; w = w > 1 ? (w + 1) / 2 : 0) {
    levels_.push_back({total, w});
    total += w;
  }
  max_.resize(total);
  // A NaN cost never raises a maximum, as it matches no bound; a part with
  // no number in it keeps -infinity, which no bound read as a number reaches.
  for (std::size_t b = 0; b < n; ++b) {
    float m = -INFINITY;
    std::size_t end = std::min(data.count, (b + 1) * kBlock);
    for (std::size_t i = b * kBlock; i < end; ++i)
      if (data.recs[i].cost_ts > m) m = data.recs[i].cost_ts;
    max_[b] = m;
  }
  for (std::size_t l = 1; l < levels_.size(); ++l) {
    const Level& below = levels_[l - 1];
    for (std::size_t j = 0; j < levels_[l].width; ++j) {
      float m = max_[below.at + 2 * j];
      if (2 * j + 1 < below.width && max_[below.at + 2 * j + 1] > m) m = max_[below.at + 2 * j + 1];
      max_[levels_[l].at + j] = m;
    }
  }
}
