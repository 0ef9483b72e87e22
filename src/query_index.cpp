#include "query_index.h"

#include <cmath>
#include <new>
#include <utility>

namespace l7 {

void LoadedRecords::load(FileStream& s) {
  std::int64_t size = s.file_size();
  std::size_t want = (size > 0 ? static_cast<std::size_t>(size) / kRecordSize : 0) + 1;
  count_ = 0;
  tail_len_ = 0;
  for (;;) {
    if (capacity_ < want) {
      std::unique_ptr<Record[]> more(new Record[want]);
      if (count_) std::memcpy(more.get(), records_.get(), count_ * sizeof(Record));
      records_ = std::move(more);
      capacity_ = want;
    }
    // One transfer for all that is left room for; a file that is longer
    // than it said gets more room and the next transfer.
    std::size_t room = (capacity_ - count_) * kRecordSize;
    std::size_t got = s.read_bytes(records_.get() + count_, room);
    count_ += got / kRecordSize;
    tail_len_ = got % kRecordSize;
    if (tail_len_) std::memcpy(tail_, reinterpret_cast<unsigned char*>(records_.get() + count_), tail_len_);
    if (got < room) break;
    want = capacity_ * 2;
  }
  s.clear_end_and_failed();
  loaded_ = true;
}

bool LoadedRecords::matches(FileStream& s) const {
  const std::size_t whole = count_ * kRecordSize;
  const unsigned char* mine = reinterpret_cast<const unsigned char*>(records_.get());
  // Read in large pieces, each compared with the records, then the tail.
  constexpr std::size_t kPiece = 4 * 1024 * 1024;
  std::unique_ptr<unsigned char[]> piece(new (std::nothrow) unsigned char[kPiece]);
  bool same = piece != nullptr;
  std::size_t at = 0;
  while (same) {
    std::size_t got = s.read_bytes(piece.get(), kPiece);
    if (at + got > whole + tail_len_) {
      same = false;
      break;
    }
    std::size_t in_records = at < whole ? std::min(got, whole - at) : 0;
    if (in_records && std::memcmp(piece.get(), mine + at, in_records) != 0) same = false;
    if (got > in_records && std::memcmp(piece.get() + in_records, tail_ + (at + in_records - whole), got - in_records) != 0)
      same = false;
    at += got;
    if (got < kPiece) break;
  }
  s.clear_end_and_failed();
  return same && at == whole + tail_len_;
}

NameIndex::NameIndex(const LoadedRecords& records, NameField field) : records_(records), field_(field) {
  const std::size_t n = records.count();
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
      const char* f = this->field(static_cast<std::uint32_t>(n - 1 - t));
      std::size_t b = bucket(hash(f, name_length(f)));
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

void NameIndex::build_blocks(std::size_t b) {
  // The blocks only make later searches quicker: without the memory for
  // them, the chain is walked whole as before.
  try {
    build_blocks_of(blocks_[b], b);
  } catch (const std::bad_alloc&) {
    blocks_.erase(b);
  }
}

void NameIndex::build_blocks_of(ChainBlocks& c, std::size_t b) {
  std::size_t k = 0;
  for (std::uint32_t i = heads_[b]; i != kNone; i = next_[i], ++k) {
    // A NaN cost never raises a maximum, as it matches no bound.
    if (k % kChainBlock == 0) {
      c.first.push_back(i);
      c.max.push_back(-INFINITY);
    }
    if (records_[i].lesson_cost > c.max.back()) c.max.back() = records_[i].lesson_cost;
  }
  std::size_t total = 0;
  for (std::size_t w = c.first.size(); w > 0; w = w > 1 ? (w + 1) / 2 : 0) {
    c.levels.push_back({total, w});
    total += w;
  }
  c.max.resize(total);
  for (std::size_t l = 1; l < c.levels.size(); ++l) {
    const Level& below = c.levels[l - 1];
    for (std::size_t j = 0; j < c.levels[l].width; ++j) {
      float m = c.max[below.at + 2 * j];
      if (2 * j + 1 < below.width && c.max[below.at + 2 * j + 1] > m) m = c.max[below.at + 2 * j + 1];
      c.max[c.levels[l].at + j] = m;
    }
  }
}

void NameIndex::cost_changed(std::uint32_t i, float cost) {
  const char* f = field(i);
  auto found = blocks_.find(bucket(hash(f, name_length(f))));
  if (found == blocks_.end()) return;
  ChainBlocks& c = found->second;
  // The chain runs in file order, so its blocks' first records rise.
  std::size_t j = static_cast<std::size_t>(std::upper_bound(c.first.begin(), c.first.end(), i) - c.first.begin()) - 1;
  for (std::size_t l = 0; l < c.levels.size(); ++l, j /= 2) {
    float& m = c.max[c.levels[l].at + j];
    if (cost > m) m = cost;
  }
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

CostTree::CostTree(const LoadedRecords& records) : records_(records) {
  const std::size_t count = records.count();
  std::size_t blocks = (count + kBlock - 1) / kBlock;
  std::size_t total = 0;
  for (std::size_t w = blocks; w > 0; w = w > 1 ? (w + 1) / 2 : 0) {
    levels_.push_back({total, w});
    total += w;
  }
  max_.resize(total);
  // A NaN cost never raises a maximum, as it matches no bound; a part with
  // no number in it keeps -infinity, which no bound read as a number reaches.
  for (std::size_t b = 0; b < blocks; ++b) {
    float m = -INFINITY;
    std::size_t end = std::min(count, (b + 1) * kBlock);
    for (std::size_t i = b * kBlock; i < end; ++i)
      if (records[i].lesson_cost > m) m = records[i].lesson_cost;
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

}  // namespace l7
