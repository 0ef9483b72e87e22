#include "search.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "work_pool.h"

namespace l7 {
namespace {

// The file is read and compared in parts of this many bytes, each on any core.
constexpr std::size_t kReadPart = 512 * 1024;

unsigned parts_of(std::size_t bytes) { return static_cast<unsigned>((bytes + kReadPart - 1) / kReadPart); }

// Reads the first `bytes` bytes of the file into `dst` on every core; false
// when a part could not be read whole.
bool read_in_parts(WorkPool& pool, const RecordFile& s, unsigned char* dst, std::size_t bytes) {
  std::atomic<bool> whole{true};
  pool.for_each_part(parts_of(bytes), [&](unsigned k) {
    std::size_t at = k * kReadPart, left = std::min(kReadPart, bytes - at);
    if (s.read_at(static_cast<std::int64_t>(at), dst + at, left) != static_cast<std::int64_t>(left))
      whole.store(false, std::memory_order_relaxed);
  });
  return whole.load();
}

// Whether the first `bytes` bytes of the file are those at `mine`, read and
// compared on every core, each part in a piece of memory of its thread;
// nullopt when the memory for the pieces is not to be had.
std::optional<bool> same_in_parts(WorkPool& pool, const RecordFile& s, const unsigned char* mine, std::size_t bytes) {
  // No more parts run at once than the pool has threads, so one piece each
  // is enough; a piece is taken from a mask of those in use.
  static_assert(kMostPoolThreads <= 32, "a piece for every thread of the pool");
  std::unique_ptr<unsigned char[]> pieces(new (std::nothrow) unsigned char[pool.threads() * kReadPart]);
  if (!pieces) return std::nullopt;
  std::atomic<std::uint32_t> in_use{0};
  std::atomic<bool> same{true};
  pool.for_each_part(parts_of(bytes), [&](unsigned k) {
    std::uint32_t used = in_use.load();
    unsigned mine_at;
    do {
      mine_at = static_cast<unsigned>(__builtin_ctz(~used));
    } while (!in_use.compare_exchange_weak(used, used | 1u << mine_at));
    unsigned char* piece = pieces.get() + mine_at * kReadPart;
    std::size_t at = k * kReadPart, left = std::min(kReadPart, bytes - at);
    if (same.load(std::memory_order_relaxed) &&
        (s.read_at(static_cast<std::int64_t>(at), piece, left) != static_cast<std::int64_t>(left) ||
         std::memcmp(piece, mine + at, left) != 0))
      same.store(false, std::memory_order_relaxed);
    in_use.fetch_and(~(1u << mine_at));
  });
  return same.load();
}

// The data file's whole records in file order and the trailing piece shorter
// than a record, if any.
class LoadedRecords {
 public:
  // Reads the rest of `s`, which stands at the start of the file, and leaves
  // the stream usable.
  void load(WorkPool& pool, RecordFile& s);
  // Whether the rest of `s`, which stands at the start of the file, is
  // exactly what was loaded; reads it to its end and leaves the stream
  // usable.
  bool matches(WorkPool& pool, RecordFile& s) const;

  // Read in parts instead, on any threads: room for the `size` bytes the
  // file holds, then read_part(k) for every k below parts(); false when a
  // part could not be read whole.
  void start(std::int64_t size);
  unsigned parts() const { return parts_of(bytes_); }
  bool read_part(const RecordFile& s, unsigned k);

  std::size_t count() const { return count_; }
  unsigned char* bytes() { return reinterpret_cast<unsigned char*>(records_.get()); }
  const unsigned char* bytes() const { return reinterpret_cast<const unsigned char*>(records_.get()); }
  Record& operator[](std::size_t i) { return records_[i]; }
  const Record& operator[](std::size_t i) const { return records_[i]; }

  // Leaves in `buffer` what a scan through every record to the end leaves
  // there: the last whole record, its front overwritten by the trailing
  // piece.
  void scan_to_end(Record& buffer) const {
    if (count_) buffer = records_[count_ - 1];
    if (tail_len_) std::memcpy(&buffer, tail_, tail_len_);
  }

 private:
  void grow(std::size_t capacity);      // room for this many records, those read kept
  bool matches_serially(RecordFile& s) const;

  std::unique_ptr<Record[]> records_;  // not cleared: every record is read over it
  std::size_t capacity_ = 0;           // records
  std::size_t count_ = 0;
  unsigned char tail_[kRecordSize];
  std::size_t tail_len_ = 0;
  std::size_t bytes_ = 0;  // of the file, when read in parts
};

void LoadedRecords::start(std::int64_t size) {
  bytes_ = size > 0 ? static_cast<std::size_t>(size) : 0;
  count_ = bytes_ / kRecordSize;
  tail_len_ = bytes_ % kRecordSize;
  if (capacity_ < count_ + 1) grow(count_ + 1);
}

bool LoadedRecords::read_part(const RecordFile& s, unsigned k) {
  // The whole records into their place, the piece behind them into tail_.
  const std::size_t whole = count_ * kRecordSize;
  const std::size_t at = k * kReadPart, end = std::min(bytes_, at + kReadPart);
  if (at < whole) {
    std::size_t n = std::min(end, whole) - at;
    if (s.read_at(static_cast<std::int64_t>(at), bytes() + at, n) != static_cast<std::int64_t>(n)) return false;
  }
  if (end > whole)
    return s.read_at(static_cast<std::int64_t>(whole), tail_, tail_len_) == static_cast<std::int64_t>(tail_len_);
  return true;
}

void LoadedRecords::grow(std::size_t capacity) {
  std::unique_ptr<Record[]> more(new Record[capacity]);
  if (count_ && records_) std::memcpy(more.get(), records_.get(), std::min(count_, capacity_) * sizeof(Record));
  records_ = std::move(more);
  capacity_ = capacity;
}

void LoadedRecords::load(WorkPool& pool, RecordFile& s) {
  std::int64_t size = s.file_size();
  std::size_t whole = size > 0 ? static_cast<std::size_t>(size) / kRecordSize : 0;
  std::size_t want = whole + 1;
  count_ = 0;
  tail_len_ = 0;
  if (capacity_ < want) grow(want);
  // The whole records the file said it holds, read on every core; the rest
  // through the stream, with whatever the file gained meanwhile.
  if (whole > 0 && read_in_parts(pool, s, bytes(), whole * kRecordSize)) {
    count_ = whole;
    s.seek(static_cast<std::int64_t>(whole * kRecordSize));
  }
  for (;;) {
    if (capacity_ < want) grow(want);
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
}

bool LoadedRecords::matches(WorkPool& pool, RecordFile& s) const {
  const std::size_t whole = count_ * kRecordSize;
  std::int64_t size = s.file_size();
  if (size < 0 || whole == 0) return matches_serially(s);
  if (static_cast<std::uint64_t>(size) != whole + tail_len_) return false;
  std::optional<bool> same = same_in_parts(pool, s, bytes(), whole);
  if (!same) return matches_serially(s);
  if (!*same) return false;
  // The tail, and nothing after it, through the stream.
  unsigned char rest[kRecordSize + 1];
  s.seek(static_cast<std::int64_t>(whole));
  std::size_t got = s.read_bytes(rest, sizeof rest);
  s.clear_end_and_failed();
  return got == tail_len_ && std::memcmp(rest, tail_, tail_len_) == 0;
}

bool LoadedRecords::matches_serially(RecordFile& s) const {
  const std::size_t whole = count_ * kRecordSize;
  const unsigned char* mine = reinterpret_cast<const unsigned char*>(records_.get());
  // Read in pieces, each compared with the records, then the tail. A piece
  // is held beside the records and the index of the stage before, so it is
  // kept small; a read of it still costs far more than the system call.
  constexpr std::size_t kPiece = 1024 * 1024;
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

// The highest cost of every block of kBlock members of a sequence, of every
// two blocks, every four and so on: half a byte a member. A walk goes down
// only into the parts whose highest cost reaches its bound, left to right,
// so it meets the blocks that may hold a match in order, at a cost that
// grows with the blocks it visits, not with the members.
class MaxTree {
 public:
  static constexpr std::size_t kBlock = 16;

  void reserve(std::size_t members) { max_.reserve(2 * ((members + kBlock - 1) / kBlock) + 1); }
  // The next member's cost. A NaN cost never raises a maximum, as it meets
  // no bound; a block with no number keeps -infinity, which no bound read as
  // a number reaches.
  void add(float cost) {
    if (members_++ % kBlock == 0) max_.push_back(-INFINITY);
    if (cost > max_.back()) max_.back() = cost;
  }
  // Builds the levels above the blocks, once every member was added.
  void finish() {
    std::size_t total = 0;
    for (std::size_t w = max_.size(); w > 0; w = w > 1 ? (w + 1) / 2 : 0) {
      levels_.push_back({total, w});
      total += w;
    }
    max_.resize(total);
    for (std::size_t l = 1; l < levels_.size(); ++l) {
      const Level& below = levels_[l - 1];
      for (std::size_t j = 0; j < levels_[l].width; ++j) {
        float m = max_[below.at + 2 * j];
        if (2 * j + 1 < below.width && max_[below.at + 2 * j + 1] > m) m = max_[below.at + 2 * j + 1];
        max_[levels_[l].at + j] = m;
      }
    }
  }
  // A member of `block` now costs `cost`. A lower cost leaves the maxima as
  // they are: they stay bounds from above, so a walk still meets every block
  // that holds a match.
  void raise(std::size_t block, float cost) {
    for (std::size_t l = 0; l < levels_.size(); ++l, block /= 2) {
      float& m = max_[levels_[l].at + block];
      if (cost > m) m = cost;
    }
  }
  // Calls visit(block) for every block whose highest cost reaches `bound`,
  // in order.
  template <class Visit>
  void each_block_reaching(float bound, Visit visit) const {
    if (!levels_.empty()) walk(levels_.size() - 1, 0, bound, visit);
  }

 private:
  struct Level {
    std::size_t at, width;  // where in max_, how many parts
  };

  template <class Visit>
  void walk(std::size_t level, std::size_t j, float bound, Visit& visit) const {
    if (!(max_[levels_[level].at + j] >= bound)) return;
    if (level == 0) {
      visit(j);
      return;
    }
    walk(level - 1, 2 * j, bound, visit);
    if (2 * j + 1 < levels_[level - 1].width) walk(level - 1, 2 * j + 1, bound, visit);
  }

  std::vector<float> max_;  // the blocks, then each level above them
  std::vector<Level> levels_;
  std::size_t members_ = 0;
};

// A hash of the name's bytes up to its NUL; the bytes behind it do not count.
std::uint32_t name_hash(const char* text, std::size_t len) {
  std::uint64_t a = 0, b = 0;
  std::memcpy(&a, text, len < 8 ? len : 8);
  if (len > 8) std::memcpy(&b, text + 8, len - 8);
  std::uint64_t x = a * 0x9E3779B97F4A7C15ull ^ (b + len) * 0xC2B2AE3D27D4EB4Full;
  x ^= x >> 29;
  x *= 0xBF58476D1CE4E5B9ull;
  return static_cast<std::uint32_t>(x >> 32);
}

// An index from a name field to the records that hold it, in file order: a
// table of chain heads, one for every two records, chosen by a hash of the
// name, and for every record the next record of its chain. A chain runs in
// file order and holds the records of every name that falls on its head, so
// a lookup compares the names it meets. Its memory is 6 bytes a record,
// built in one pass without sorting. A long chain searched by a cost gets a
// tree over the blocks of its members.
class NameIndex {
 public:
  static constexpr std::uint32_t kNone = RecordSearch::kNone;

  // Built at once, the names hashed on `pool`.
  NameIndex(const LoadedRecords& records, NameField field, WorkPool& pool);
  // Built in parts instead, on any threads: hash_part(k) for every k below
  // parts(), then link(); with `long_chains`, every very long chain gets its
  // blocks at once, as a search by cost would give it.
  NameIndex(const LoadedRecords& records, NameField field);
  static constexpr std::size_t kPart = 16384;  // records hashed in a part
  static unsigned parts(std::size_t records) { return static_cast<unsigned>((records + kPart - 1) / kPart); }
  void hash_part(unsigned k);
  void link(bool long_chains);

  // Chains of at least this many members get their blocks.
  static constexpr std::size_t kLongChain = 4 * MaxTree::kBlock;
  struct ChainBlocks {
    std::vector<std::uint32_t> first;  // the first record of each block, rising
    MaxTree tree;
  };
  // The chain on which a name falls, as a lookup takes it.
  struct Chain {
    const char* name;
    std::size_t len;
    std::uint32_t head;         // its first record, or kNone
    const ChainBlocks* blocks;  // nullptr: the chain is walked member by member
  };
  // The chain of `name`. For a search `by_cost`, a long chain without blocks
  // gets them first: the highest cost of every block of its members and a
  // tree over them, so that a search with a high bound skips the blocks
  // below it.
  Chain chain(const char* name, bool by_cost);

  // Calls visit(record number) for every record of `c` holding its name, in
  // file order, until visit returns false.
  template <class Visit>
  void each(const Chain& c, Visit visit) const {
    for (std::uint32_t i = c.head; i != kNone; i = next_[i])
      if (holds(i, c.name, c.len) && !visit(i)) return;
  }

  std::uint32_t first(const Chain& c) const {
    std::uint32_t found = kNone;
    each(c, [&](std::uint32_t i) {
      found = i;
      return false;
    });
    return found;
  }

  // Calls visit(record number) for every record of `c` holding its name
  // whose cost is at least `bound`, in file order.
  template <class Visit>
  void each_at_least(const Chain& c, float bound, Visit visit) const {
    auto at_least = [&](std::uint32_t i) {
      if (holds(i, c.name, c.len) && records_[i].lesson_cost >= bound) visit(i);
    };
    if (!c.blocks) {
      for (std::uint32_t i = c.head; i != kNone; i = next_[i]) at_least(i);
      return;
    }
    c.blocks->tree.each_block_reaching(bound, [&](std::size_t j) {
      std::uint32_t i = c.blocks->first[j];
      for (std::size_t k = 0; k < MaxTree::kBlock && i != kNone; ++k, i = next_[i]) at_least(i);
    });
  }

  // Record `i` now costs `cost`: the maxima of its chain's blocks rise with it.
  void cost_changed(std::uint32_t i, float cost);

 private:
  const char* field(std::uint32_t i) const { return records_[i].*field_; }
  bool holds(std::uint32_t i, const char* name, std::size_t len) const { return field_holds(field(i), name, len); }
  static std::uint32_t hash(const char* text, std::size_t len) { return name_hash(text, len); }
  // Chains of at least this many members get their blocks when the index
  // is linked with `long_chains`: making them takes a search by cost some
  // milliseconds; those of shorter chains cost it little.
  static constexpr std::size_t kVeryLongChain = 65535;
  // Gives every chain of at least kVeryLongChain members its blocks now.
  void block_long_chains(const std::vector<std::uint16_t>& lengths);
  ChainBlocks& make_blocks(std::size_t b);
  std::size_t bucket(std::uint32_t h) const {  // h scaled to 0..buckets_-1
    return static_cast<std::size_t>((static_cast<std::uint64_t>(h) * buckets_) >> 32);
  }

  const LoadedRecords& records_;
  NameField field_;
  std::vector<std::uint32_t> heads_;
  std::vector<std::uint32_t> next_;
  std::size_t buckets_;
  std::unordered_map<std::size_t, ChainBlocks> blocks_;  // by bucket
};

NameIndex::NameIndex(const LoadedRecords& records, NameField field) : records_(records), field_(field) {
  const std::size_t n = records.count();
  buckets_ = n / 2 + 1;
  heads_.assign(buckets_, kNone);
  next_.resize(n);
}

NameIndex::NameIndex(const LoadedRecords& records, NameField field, WorkPool& pool) : NameIndex(records, field) {
  pool.for_each_part(parts(records.count()), [this](unsigned k) { hash_part(k); });
  link(false);
}

// Each record's bucket, held in its place in next_ until the chains are
// linked.
void NameIndex::hash_part(unsigned k) {
  const std::size_t n = next_.size();
  const std::size_t end = std::min(n, (k + std::size_t{1}) * kPart);
  for (std::size_t i = k * kPart; i < end; ++i) {
    const char* f = field(static_cast<std::uint32_t>(i));
    next_[i] = static_cast<std::uint32_t>(bucket(hash(f, name_length(f))));
  }
}

void NameIndex::link(bool long_chains) {
  // Chain lengths up to kVeryLongChain, for the blocks made at once.
  std::vector<std::uint16_t> lengths;
  if (long_chains) lengths.assign(buckets_, 0);
  // From the last record back, so that each chain comes out in file order.
  // The heads are met in no order, so each is asked for from memory some
  // records ahead of its use, and many such waits overlap.
  constexpr std::size_t kAhead = 16;
  for (std::size_t i = next_.size(); i-- > 0;) {
    if (i >= kAhead) __builtin_prefetch(&heads_[next_[i - kAhead]], 1);
    const std::uint32_t b = next_[i];
    std::uint32_t& head = heads_[b];
    next_[i] = head;
    head = static_cast<std::uint32_t>(i);
    if (long_chains && lengths[b] < kVeryLongChain) ++lengths[b];
  }
  if (long_chains) block_long_chains(lengths);
}

void NameIndex::block_long_chains(const std::vector<std::uint16_t>& lengths) {
  for (std::size_t b = 0; b < buckets_; ++b)
    if (lengths[b] >= kVeryLongChain) make_blocks(b);
}

NameIndex::ChainBlocks& NameIndex::make_blocks(std::size_t b) {
  ChainBlocks& blocks = blocks_[b];
  std::size_t k = 0;
  for (std::uint32_t i = heads_[b]; i != kNone; i = next_[i], ++k) {
    if (k % MaxTree::kBlock == 0) blocks.first.push_back(i);
    blocks.tree.add(records_[i].lesson_cost);
  }
  blocks.tree.finish();
  return blocks;
}

NameIndex::Chain NameIndex::chain(const char* name, bool by_cost) {
  std::size_t len = std::strlen(name);
  if (len > kNameSize) return {name, len, kNone, nullptr};  // no field holds it
  std::size_t b = bucket(hash(name, len));
  Chain c{name, len, heads_[b], nullptr};
  if (!by_cost || c.head == kNone) return c;
  auto found = blocks_.find(b);
  if (found != blocks_.end()) {
    c.blocks = &found->second;
    return c;
  }
  std::size_t members = 0;
  for (std::uint32_t i = c.head; i != kNone && members < kLongChain; i = next_[i]) ++members;
  if (members < kLongChain) return c;
  c.blocks = &make_blocks(b);
  return c;
}

void NameIndex::cost_changed(std::uint32_t i, float cost) {
  const char* f = field(i);
  auto found = blocks_.find(bucket(hash(f, name_length(f))));
  if (found == blocks_.end()) return;
  ChainBlocks& c = found->second;
  // The chain runs in file order, so its blocks' first records rise.
  auto j = std::upper_bound(c.first.begin(), c.first.end(), i) - c.first.begin() - 1;
  c.tree.raise(static_cast<std::size_t>(j), cost);
}


}  // namespace

// How a reading of the file from its first record ended: whole (to the end
// of the data, no failure told or held), the records read, the last of them
// and the trailing piece shorter than a record.
struct ReadEnd {
  bool whole = false;
  std::uint32_t count = 0;
  Record last{};
  Record tail{};
  std::size_t tail_len = 0;
};

// Reads the file from its first record, taking the records out of its read
// buffer in place, and calls each(record, number) for every whole record
// until it returns false; a long reading lets `progress` tell the time.
template <class Each>
ReadEnd read_records(RecordFile& data, Progress* progress, Each each) {
  data.clear_end_and_failed();
  data.seek(0);
  ReadEnd end;
  Record& carry = end.tail;  // a record across the end of what was read ahead, or the piece
  std::size_t carry_len = 0;
  std::uint32_t i = 0;
  bool stopped = false;
  while (!stopped && data.more()) {
    std::size_t n;
    const unsigned char* p = data.buffered(&n);
    std::size_t at = 0;
    if (carry_len) {
      std::size_t take = std::min(kRecordSize - carry_len, n);
      std::memcpy(reinterpret_cast<unsigned char*>(&carry) + carry_len, p, take);
      carry_len += take;
      at = take;
      if (carry_len == kRecordSize) {
        carry_len = 0;
        end.last = carry;
        stopped = !each(static_cast<const Record&>(end.last), i++);
      }
    }
    std::size_t whole = stopped ? 0 : (n - at) / kRecordSize;
    for (std::size_t k = 0; k < whole; ++k, at += kRecordSize) {
      if (!each(*reinterpret_cast<const Record*>(p + at), i++)) {
        stopped = true;
        break;
      }
    }
    if (stopped) break;
    if (whole) std::memcpy(&end.last, p + at - kRecordSize, kRecordSize);
    carry_len = n - at;
    std::memcpy(&carry, p + at, carry_len);
    data.skip_buffered(n);
    if (progress) progress->tick();
  }
  end.whole = !stopped && data.held_read_error() == 0;
  end.count = i;
  end.tail_len = carry_len;
  return end;
}

// What one reading of the data file gives the queries; each part is built at
// the first query that needs it, or while the query stages are prepared.
struct RecordSearch::Loaded {
  LoadedRecords records;
  std::optional<NameIndex> sections;
  std::optional<NameIndex> trainers;
  std::optional<MaxTree> by_cost;  // over every record in file order, for a search by cost alone

  std::optional<NameIndex>& index(NameField field) { return field == &Record::trainer ? trainers : sections; }
  NameIndex& built_index(NameField field, WorkPool& pool) {
    std::optional<NameIndex>& ix = index(field);
    if (!ix) {
      try {
        ix.emplace(records, field, pool);
      } catch (const std::bad_alloc&) {
        // Short of memory: the other index is given back, and this one
        // built once more in its place.
        std::optional<NameIndex>& other = index(field == &Record::trainer ? &Record::section : &Record::trainer);
        if (!other) throw;
        other.reset();
        ix.emplace(records, field, pool);
      }
    }
    return *ix;
  }
  MaxTree& built_by_cost() {
    if (!by_cost) {
      MaxTree& t = by_cost.emplace();
      t.reserve(records.count());
      for (std::size_t i = 0; i < records.count(); ++i) t.add(records[i].lesson_cost);
      t.finish();
    }
    return *by_cost;
  }
};

// The query stages made ready while the listing before them goes on: the
// file read in parts, each a job of the pool; the job that reads the last
// part hands over the parts of hashing the two name indexes and the tree
// of costs; the job that hashes the last part of an index links its chains
// (the sections' with the blocks of their very long chains). No job waits for
// another, so the listing's rows go on beside them on every core.
struct RecordSearch::Prepared {
  // One piece of the work: part k of step `step`.
  struct Work final : Job {
    Prepared* of = nullptr;
    int step = 0;
    unsigned k = 0;
    void work() noexcept override { of->run(step, k); }
  };
  enum Step { Read, HashTrainers, HashSections, Costs };

  WorkPool* pool = nullptr;
  const RecordFile* file = nullptr;
  Wanted wanted;
  std::unique_ptr<Loaded> loaded;
  unsigned reads = 0, hashes = 0;  // parts of each
  std::unique_ptr<Work[]> works;   // the reads, the hashes of each index, the costs
  std::atomic<unsigned> reads_left{0};
  std::atomic<unsigned> hashes_left[2] = {};
  std::atomic<bool> failed{false};     // a read came short: nothing of it serves
  std::atomic<bool> handed_on{false};  // the hashes and the costs are handed over

  Work* reads_begin() { return works.get(); }
  Work* hashes_begin(unsigned index) { return works.get() + reads + index * hashes; }
  Work& costs() { return works[reads + 2 * hashes]; }

  void run(int step, unsigned k) noexcept {
    if (step == Read) {
      if (!loaded->records.read_part(*file, k)) failed.store(true);
      if (reads_left.fetch_sub(1) == 1) hand_on();
      return;
    }
    if (step == Costs) {
      try {
        loaded->built_by_cost();
      } catch (const std::bad_alloc&) {
        loaded->by_cost.reset();  // built at its first use instead, if memory allows then
      }
      return;
    }
    const unsigned index = step == HashTrainers ? 0 : 1;
    std::optional<NameIndex>& ix = index == 0 ? loaded->trainers : loaded->sections;
    ix->hash_part(k);
    if (hashes_left[index].fetch_sub(1) != 1) return;
    try {
      ix->link(index == 1);
    } catch (const std::bad_alloc&) {
      ix.reset();  // built at its first use instead, if memory allows then
    }
  }

  bool hashes_index(unsigned index) const { return index == 0 ? wanted.trainers : wanted.sections; }

  // The file is read: the indexes are made and their parts handed over.
  void hand_on() noexcept {
    if (failed.load()) return;
    try {
      if (wanted.trainers) loaded->trainers.emplace(loaded->records, &Record::trainer);
      if (wanted.sections) loaded->sections.emplace(loaded->records, &Record::section);
    } catch (const std::bad_alloc&) {
      // The records serve; the indexes are built at their first use, if
      // memory allows then.
      loaded->trainers.reset();
      loaded->sections.reset();
      return;
    }
    hashes_left[0].store(hashes);
    hashes_left[1].store(hashes);
    handed_on.store(true);
    for (unsigned index = 0; index < 2; ++index)
      if (hashes_index(index))
        for (unsigned k = 0; k < hashes; ++k) pool->submit(hashes_begin(index)[k]);
    if (wanted.costs) pool->submit(costs());
  }

  void wait_reads() {
    for (unsigned k = 0; k < reads; ++k) pool->wait_for(reads_begin()[k]);
  }
  // Waits for every part handed over.
  void wait() {
    wait_reads();
    if (!handed_on.load()) return;
    for (unsigned index = 0; index < 2; ++index)
      if (hashes_index(index))
        for (unsigned k = 0; k < hashes; ++k) pool->wait_for(hashes_begin(index)[k]);
    if (wanted.costs) pool->wait_for(costs());
  }
};

// A name as two words, its bytes up to its NUL and nothing behind them, for
// a batch's table: taken out of a record's field without a loop over its
// bytes, since every record of the file is looked up.
struct NameKey {
  std::uint64_t head = 0;  // bytes 0 to 7
  std::uint16_t tail = 0;  // bytes 8 and 9
  std::uint8_t len = 0;

  // The name in a field of kNameSize bytes: up to its NUL, or all ten.
  static NameKey of_field(const char* field) {
    NameKey k;
    std::memcpy(&k.head, field, 8);
    std::memcpy(&k.tail, field + 8, 2);
    // The lowest zero byte of the word is the first one with its top bit
    // set here (a borrow reaches only the bytes above a zero byte).
    const std::uint64_t zero = (k.head - 0x0101010101010101ull) & ~k.head & 0x8080808080808080ull;
    if (zero) {
      k.len = static_cast<std::uint8_t>(__builtin_ctzll(zero) / 8);
      k.head &= (std::uint64_t{1} << (8 * k.len)) - 1;
      k.tail = 0;
    } else if ((k.tail & 0xFF) == 0) {
      k.len = 8;
      k.tail = 0;
    } else if ((k.tail >> 8) == 0) {
      k.len = 9;
    } else {
      k.len = 10;
    }
    return k;
  }
  // A name of `len` bytes, at most kNameSize, without a NUL.
  static NameKey of_text(const char* text, std::size_t len) {
    char field[kNameSize] = {};
    std::memcpy(field, text, len);
    return of_field(field);
  }
  bool operator==(const NameKey& o) const { return head == o.head && tail == o.tail && len == o.len; }
  std::uint32_t hash() const {
    std::uint64_t x = head * 0x9E3779B97F4A7C15ull ^ (std::uint64_t{tail} << 8 | len) * 0xC2B2AE3D27D4EB4Full;
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    return static_cast<std::uint32_t>(x >> 32);
  }
};

// The queries of one batch, answered by one reading of the file: the names
// asked for, each once, in a table of their hashes; for a search by section
// and cost, each name's queries ordered by their bounds, and the rows of all
// but the first query kept in pieces of a fixed store, which a query gives
// up when it runs out (that query and those after it wait for the next
// reading). Its memory is taken once, as much as can be had.
class RecordSearch::Batch {
 public:
  enum Kind { Empty, First, AtLeast };

  // The largest batch the memory holds, or nullptr.
  static std::unique_ptr<Batch> make();

  bool full() const { return slot_count_ == capacity_; }
  std::size_t size() const { return slot_count_; }
  std::size_t gather_first(NameField field, const char* name);
  std::size_t gather_at_least(const char* section, float bound);
  void clear();

  // One reading of `data` for the queries from the first open one on.
  std::size_t answer(RecordFile& data, Record& buffer, Progress* progress, VisitFn visit, void* context);
  std::uint32_t first_answer(std::size_t q, RecordFile& data, Record& buffer);
  void visit_rows(std::size_t q, Record& buffer, VisitFn visit, void* context);
  void cost_set(std::uint32_t i, float cost);

 private:
  static constexpr std::uint32_t kNone = RecordSearch::kNone;
  static constexpr std::size_t kMostQueries = 16384;
  static constexpr std::size_t kLeastQueries = 16;
  static constexpr std::size_t kMostRowBytes = 4 * 1024 * 1024;
  static constexpr std::size_t kPieceRows = 4;

  // A name asked for: by the first record that holds it, that record and
  // its number; by section and cost, its queries in order_[begin, end), those
  // of any cost first, up to any_end.
  struct Entry {
    NameKey name;
    std::uint32_t hit;
    Record record;
    std::uint32_t begin, any_end, end;
  };
  // A query: its name (kNone: no field holds it), its bound, its rows.
  struct Slot {
    std::uint32_t entry;
    float bound;
    std::uint32_t head, tail;  // its pieces of rows, kNone: none
  };
  struct Piece {
    Record records[kPieceRows];
    std::uint32_t numbers[kPieceRows];
    std::uint32_t count;
    std::uint32_t next;  // the query's next piece, or the next free one
  };

  std::uint32_t entry_of(const NameKey& name, bool add);
  void order_queries();
  void store_row(std::uint32_t s, const Record& r, std::uint32_t i);
  void give_up_last();
  void free_rows(std::size_t q);  // the pieces of query q back to the free ones
  // Reads the file from its start, calling each(record, number) for every
  // whole record until it returns false; notes where the reading ended.
  template <class Each>
  void read(RecordFile& data, Progress* progress, Each each);
  // What a scan through the whole file leaves in the buffer.
  void leave_end(Record& buffer) const {
    if (end_count_) buffer = end_last_;
    if (end_tail_len_) std::memcpy(&buffer, end_tail_, end_tail_len_);
  }

  std::size_t capacity_ = 0;
  std::unique_ptr<Entry[]> entries_;  // capacity_ + 1: the last one stands for any section
  std::unique_ptr<Slot[]> slots_;
  std::unique_ptr<std::uint32_t[]> order_;
  std::unique_ptr<std::uint32_t[]> table_;  // entry + 1 by hash, 0: free
  std::size_t table_mask_ = 0;
  std::unique_ptr<Piece[]> pieces_;
  std::size_t piece_count_ = 0;
  std::uint32_t free_piece_ = kNone;

  Kind kind_ = Empty;
  NameField field_ = nullptr;
  std::size_t slot_count_ = 0, entry_count_ = 0;
  std::size_t first_open_ = 0;  // the first query not yet answered
  std::size_t limit_ = 0;       // in a reading: the queries from here on wait for the next one
  std::uint32_t last_entry_ = kNone;  // of the last answer put into the buffer
  // How the last reading ended: the read that failed, and from the last one
  // that reached the end, the records, the last whole one and the piece.
  int read_error_ = 0;
  std::uint32_t end_count_ = 0;
  Record end_last_{};
  unsigned char end_tail_[kRecordSize];
  std::size_t end_tail_len_ = 0;
};

std::unique_ptr<RecordSearch::Batch> RecordSearch::Batch::make() {
  std::unique_ptr<Batch> b(new (std::nothrow) Batch);
  if (!b) return nullptr;
  for (std::size_t cap = kMostQueries; cap >= kLeastQueries; cap /= 2) {
    std::size_t table = 1;
    while (table < 2 * (cap + 1)) table *= 2;
    b->entries_.reset(new (std::nothrow) Entry[cap + 1]);
    b->slots_.reset(new (std::nothrow) Slot[cap]);
    b->order_.reset(new (std::nothrow) std::uint32_t[cap]);
    b->table_.reset(new (std::nothrow) std::uint32_t[table]);
    if (b->entries_ && b->slots_ && b->order_ && b->table_) {
      b->capacity_ = cap;
      b->table_mask_ = table - 1;
      break;
    }
    b->entries_.reset();
    b->slots_.reset();
    b->order_.reset();
    b->table_.reset();
  }
  if (!b->capacity_) return nullptr;
  // The rows' store: as much as can be had up to its most; none at all
  // leaves every query but the first of a reading to the next one.
  for (std::size_t bytes = kMostRowBytes; bytes >= 16 * sizeof(Piece); bytes /= 2) {
    std::size_t n = bytes / sizeof(Piece);
    b->pieces_.reset(new (std::nothrow) Piece[n]);
    if (b->pieces_) {
      b->piece_count_ = n;
      break;
    }
  }
  b->clear();
  return b;
}

void RecordSearch::Batch::clear() {
  std::memset(table_.get(), 0, (table_mask_ + 1) * sizeof(std::uint32_t));
  kind_ = Empty;
  read_error_ = 0;
  slot_count_ = entry_count_ = first_open_ = 0;
  last_entry_ = kNone;
  free_piece_ = kNone;
  for (std::size_t k = piece_count_; k-- > 0;) {
    pieces_[k].next = free_piece_;
    free_piece_ = static_cast<std::uint32_t>(k);
  }
  Entry& any = entries_[capacity_];
  any.begin = any.any_end = any.end = 0;
}

std::uint32_t RecordSearch::Batch::entry_of(const NameKey& name, bool add) {
  std::size_t h = name.hash() & table_mask_;
  for (;; h = (h + 1) & table_mask_) {
    std::uint32_t at = table_[h];
    if (at == 0) break;
    if (entries_[at - 1].name == name) return at - 1;
  }
  if (!add) return kNone;
  std::uint32_t e = static_cast<std::uint32_t>(entry_count_++);
  Entry& entry = entries_[e];
  entry.name = name;
  entry.hit = kNone;
  entry.begin = entry.any_end = entry.end = 0;
  table_[h] = e + 1;
  return e;
}

std::size_t RecordSearch::Batch::gather_first(NameField field, const char* name) {
  kind_ = First;
  field_ = field;
  std::size_t len = std::strlen(name);
  Slot& s = slots_[slot_count_];
  s.entry = len <= kNameSize ? entry_of(NameKey::of_text(name, len), true) : kNone;  // no field holds a longer name
  s.head = s.tail = kNone;
  return slot_count_++;
}

std::size_t RecordSearch::Batch::gather_at_least(const char* section, float bound) {
  kind_ = AtLeast;
  std::size_t len = std::strlen(section);
  Slot& s = slots_[slot_count_];
  s.entry = len == 0            ? static_cast<std::uint32_t>(capacity_)
            : len <= kNameSize ? entry_of(NameKey::of_text(section, len), true)
                               : kNone;
  s.bound = bound;
  s.head = s.tail = kNone;
  return slot_count_++;
}

// Each name's open queries in order_: those of any cost (a bound of 0 or -0)
// first, then by rising bound; a NaN bound is met by none and is left out.
void RecordSearch::Batch::order_queries() {
  const std::size_t any = capacity_;
  auto group = [&](std::size_t s) -> std::uint32_t {
    const Slot& slot = slots_[s];
    return slot.entry == kNone || std::isnan(slot.bound) ? kNone : slot.entry;
  };
  for (std::size_t e = 0; e < entry_count_; ++e) entries_[e].begin = entries_[e].end = 0;
  entries_[any].begin = entries_[any].end = 0;
  // Counted, placed, then each group sorted by its bounds.
  for (std::size_t s = first_open_; s < slot_count_; ++s)
    if (group(s) != kNone) ++entries_[group(s)].end;
  std::uint32_t at = 0;
  auto place = [&](Entry& e) {
    std::uint32_t n = e.end;
    e.begin = e.end = at;
    at += n;
  };
  for (std::size_t e = 0; e < entry_count_; ++e) place(entries_[e]);
  place(entries_[any]);
  for (std::size_t s = first_open_; s < slot_count_; ++s)
    if (group(s) != kNone) order_[entries_[group(s)].end++] = static_cast<std::uint32_t>(s);
  auto key = [&](std::uint32_t s) { return slots_[s].bound == 0.0f ? -INFINITY : slots_[s].bound; };
  auto sort_group = [&](Entry& e) {
    std::stable_sort(order_.get() + e.begin, order_.get() + e.end, [&](std::uint32_t a, std::uint32_t b) {
      bool any_a = slots_[a].bound == 0.0f, any_b = slots_[b].bound == 0.0f;
      if (any_a != any_b) return any_a;
      return key(a) < key(b);
    });
    e.any_end = e.begin;
    while (e.any_end < e.end && slots_[order_[e.any_end]].bound == 0.0f) ++e.any_end;
  };
  for (std::size_t e = 0; e < entry_count_; ++e) sort_group(entries_[e]);
  sort_group(entries_[any]);
}

// Query `h`, the last of the reading, gives its rows up and waits for the
// next reading.
void RecordSearch::Batch::give_up_last() { free_rows(--limit_); }

void RecordSearch::Batch::free_rows(std::size_t q) {
  Slot& s = slots_[q];
  for (std::uint32_t p = s.head; p != kNone;) {
    std::uint32_t next = pieces_[p].next;
    pieces_[p].next = free_piece_;
    free_piece_ = p;
    p = next;
  }
  s.head = s.tail = kNone;
}

void RecordSearch::Batch::store_row(std::uint32_t s, const Record& r, std::uint32_t i) {
  Slot& slot = slots_[s];
  if (slot.tail == kNone || pieces_[slot.tail].count == kPieceRows) {
    while (free_piece_ == kNone) {
      give_up_last();
      if (s >= limit_) return;
    }
    std::uint32_t p = free_piece_;
    free_piece_ = pieces_[p].next;
    pieces_[p].count = 0;
    pieces_[p].next = kNone;
    if (slot.tail == kNone)
      slot.head = p;
    else
      pieces_[slot.tail].next = p;
    slot.tail = p;
  }
  Piece& piece = pieces_[slot.tail];
  piece.records[piece.count] = r;
  piece.numbers[piece.count++] = i;
}

template <class Each>
void RecordSearch::Batch::read(RecordFile& data, Progress* progress, Each each) {
  data.hold_read_failures(true);
  ReadEnd end = read_records(data, progress, each);
  read_error_ = data.held_read_error();
  data.hold_read_failures(false);
  if (end.whole && read_error_ == 0) {
    end_count_ = end.count;
    end_last_ = end.last;
    end_tail_len_ = end.tail_len;
    std::memcpy(end_tail_, &end.tail, end.tail_len);
  }
}

std::size_t RecordSearch::Batch::answer(RecordFile& data, Record& buffer, Progress* progress, VisitFn visit,
                                        void* context) {
  if (first_open_ >= slot_count_) return slot_count_;
  if (kind_ == First) {
    // Every name's first record; the reading goes to the end only for a
    // name that is not there (or none could be: longer than a field).
    std::size_t left = entry_count_;
    bool to_end = false;
    for (std::size_t s = first_open_; s < slot_count_; ++s) to_end = to_end || slots_[s].entry == kNone;
    if (left == 0 && !to_end) {
      first_open_ = slot_count_;
      return slot_count_;
    }
    const std::size_t offset = field_ == &Record::trainer ? offsetof(Record, trainer) : offsetof(Record, section);
    read(data, progress, [&](const Record& r, std::uint32_t i) {
      std::uint32_t e = entry_of(NameKey::of_field(reinterpret_cast<const char*>(&r) + offset), false);
      if (e != kNone && entries_[e].hit == kNone) {
        entries_[e].hit = i;
        entries_[e].record = r;
        if (--left == 0 && !to_end) return false;
      }
      return true;
    });
    first_open_ = slot_count_;
    return slot_count_;
  }
  // By section and cost: every record goes to the open queries of its
  // section and of any section whose bounds it reaches.
  const std::size_t first = first_open_;
  limit_ = slot_count_;
  order_queries();
  const Entry& any = entries_[capacity_];
  auto give = [&](std::uint32_t s, const Record& r, std::uint32_t i) {
    if (s >= limit_) return;
    if (s == first) {
      buffer = r;
      visit(context, i);
    } else {
      store_row(s, r, i);
    }
  };
  auto to_group = [&](const Entry& e, const Record& r, std::uint32_t i) {
    for (std::uint32_t k = e.begin; k < e.any_end; ++k) give(order_[k], r, i);
    const float cost = r.lesson_cost;
    for (std::uint32_t k = e.any_end; k < e.end && slots_[order_[k]].bound <= cost; ++k) give(order_[k], r, i);
  };
  const bool any_open = any.end > any.begin;
  read(data, progress, [&](const Record& r, std::uint32_t i) {
    std::uint32_t e = entry_of(NameKey::of_field(r.section), false);
    if (e != kNone) to_group(entries_[e], r, i);
    if (any_open) to_group(any, r, i);
    return true;
  });
  // Every query reads to the end: the first one meets a failed read.
  if (read_error_) data.tell_read_failure(read_error_);
  leave_end(buffer);
  first_open_ = limit_;
  return limit_;
}

std::uint32_t RecordSearch::Batch::first_answer(std::size_t q, RecordFile& data, Record& buffer) {
  const Slot& s = slots_[q];
  if (s.entry != kNone && entries_[s.entry].hit != kNone) {
    last_entry_ = s.entry;
    buffer = entries_[s.entry].record;
    return entries_[s.entry].hit;
  }
  // Not found: a reading for this query alone would have gone to the end.
  if (read_error_) data.tell_read_failure(read_error_);
  leave_end(buffer);
  return kNone;
}

void RecordSearch::Batch::visit_rows(std::size_t q, Record& buffer, VisitFn visit, void* context) {
  for (std::uint32_t p = slots_[q].head; p != kNone; p = pieces_[p].next) {
    const Piece& piece = pieces_[p];
    for (std::uint32_t k = 0; k < piece.count; ++k) {
      buffer = piece.records[k];
      visit(context, piece.numbers[k]);
    }
  }
  free_rows(q);  // for the next reading
  leave_end(buffer);
}

// A record's cost set after the reading: in its answer, and in the end the
// buffer is left with.
void RecordSearch::Batch::cost_set(std::uint32_t i, float cost) {
  if (kind_ != First) return;
  if (last_entry_ != kNone && entries_[last_entry_].hit == i) entries_[last_entry_].record.lesson_cost = cost;
  if (end_count_ && i == end_count_ - 1) end_last_.lesson_cost = cost;
}

RecordSearch::RecordSearch(WorkPool& pool, Progress* progress) : pool_(pool), progress_(progress) {}
// What was read, freed on the pool while the run goes on: giving back tens
// of megabytes takes the system some milliseconds.
struct RecordSearch::Dropped final : Job {
  std::unique_ptr<Loaded> loaded;
  void work() noexcept override { loaded.reset(); }
};

RecordSearch::~RecordSearch() {
  release();
  dropped_done();
}

void RecordSearch::dropped_done() {
  if (!dropped_) return;
  pool_.wait_for(*dropped_);
  dropped_.reset();
}

void RecordSearch::begin(RecordFile& data, Record& buffer) {
  dropped_done();
  data_ = &data;
  buffer_ = &buffer;
  checked_ = false;
  scanning_ = false;
  no_batch_ = false;
}

void RecordSearch::end() {
  data_ = nullptr;
  buffer_ = nullptr;
  batch_.reset();
}

void RecordSearch::release() {
  take_prepared();
  batch_.reset();
  if (!loaded_) return;
  dropped_done();
  dropped_.reset(new (std::nothrow) Dropped);
  if (!dropped_) {
    loaded_.reset();
    return;
  }
  dropped_->loaded = std::move(loaded_);
  pool_.submit(*dropped_);
}

void RecordSearch::prepare_begin(const RecordFile& data, Wanted wanted) {
  take_prepared();
  dropped_done();
  if (!wanted.trainers && !wanted.sections && !wanted.costs) return;
  // On one thread nothing goes on beside the listing: the work would only
  // move, and the first query would compare the file once more.
  if (pool_.threads() <= 1) return;
  std::unique_ptr<Prepared> p(new (std::nothrow) Prepared);
  if (!p) return;
  try {
    p->loaded.reset(new Loaded);
    p->loaded->records.start(data.file_size());
  } catch (const std::bad_alloc&) {
    return;
  }
  p->pool = &pool_;
  p->file = &data;
  p->wanted = wanted;
  p->reads = p->loaded->records.parts();
  p->hashes = NameIndex::parts(p->loaded->records.count());
  p->works.reset(new (std::nothrow) Prepared::Work[p->reads + 2 * p->hashes + 1]);
  if (!p->works || p->reads == 0) return;
  auto set = [&](Prepared::Work& w, int step, unsigned k) {
    w.of = p.get();
    w.step = step;
    w.k = k;
  };
  for (unsigned k = 0; k < p->reads; ++k) set(p->reads_begin()[k], Prepared::Read, k);
  for (unsigned k = 0; k < p->hashes; ++k) {
    set(p->hashes_begin(0)[k], Prepared::HashTrainers, k);
    set(p->hashes_begin(1)[k], Prepared::HashSections, k);
  }
  set(p->costs(), Prepared::Costs, 0);
  // What is older than the listing's file is of no use any more.
  loaded_.reset();
  prepared_ = std::move(p);
  prepared_->reads_left.store(prepared_->reads);
  for (unsigned k = 0; k < prepared_->reads; ++k) pool_.submit(prepared_->reads_begin()[k]);
}

void RecordSearch::prepare_end() {
  if (!prepared_) return;
  // The file's reads are done before the listing closes it.
  prepared_->wait_reads();
  if (prepared_->failed.load()) take_prepared();
}

// Waits for the builds of what was prepared; what they made becomes what
// was read.
void RecordSearch::take_prepared() {
  if (!prepared_) return;
  prepared_->wait();
  if (!prepared_->failed.load()) loaded_ = std::move(prepared_->loaded);
  prepared_.reset();
}

// The one place where memory running short is met: whatever was held is
// dropped, and the stage goes on reading the file.
template <class Prepare>
RecordSearch::Loaded* RecordSearch::ready(Prepare prepare) {
  if (scanning_) return nullptr;
  try {
    if (!checked_) {
      // Comparing costs a read; reading the records afresh costs the same
      // and every index built again. What was prepared is compared while
      // its last indexes are still being built.
      data_->clear_end_and_failed();
      data_->seek(0);
      if (prepared_) {
        prepared_->wait_reads();
        if (prepared_->failed.load()) take_prepared();
      }
      Loaded* held = prepared_ ? prepared_->loaded.get() : loaded_.get();
      bool same = held && held->records.matches(pool_, *data_);
      take_prepared();
      if (loaded_ && !same) {
        loaded_.reset();
        data_->seek(0);
      }
      if (!loaded_) {
        loaded_.reset(new Loaded);
        loaded_->records.load(pool_, *data_);
      }
      checked_ = true;
    }
    prepare(*loaded_);
    return loaded_.get();
  } catch (const std::bad_alloc&) {
    take_prepared();
    loaded_.reset();
    scanning_ = true;
    return nullptr;
  }
}

template <class Keep>
void RecordSearch::scan(Keep keep) {
  // Each record is put into the buffer only where keep() wants it; what a
  // reading through the whole file leaves there is put in at its end.
  ReadEnd end = read_records(*data_, progress_, keep);
  if (!end.whole) return;
  if (end.count) *buffer_ = end.last;
  std::memcpy(buffer_, &end.tail, end.tail_len);
}

std::uint32_t RecordSearch::first(NameField field, const char* name) {
  NameIndex::Chain chain{};
  Loaded* loaded = ready([&](Loaded& l) { chain = l.built_index(field, pool_).chain(name, false); });
  std::uint32_t hit = kNone;
  if (!loaded) {
    scan([&](const Record& r, std::uint32_t i) {
      if (!field_holds(r.*field, name)) return true;
      hit = i;
      *buffer_ = r;
      return false;
    });
    return hit;
  }
  hit = loaded->index(field)->first(chain);
  if (hit != kNone)
    *buffer_ = loaded->records[hit];
  else
    loaded->records.scan_to_end(*buffer_);
  return hit;
}

void RecordSearch::visit_at_least(const char* section, float bound, VisitFn visit, void* context) {
  const bool any_section = section[0] == '\0';
  const bool any_cost = bound == 0.0f;
  NameIndex::Chain chain{};
  Loaded* loaded = ready([&](Loaded& l) {
    if (!any_section)
      chain = l.built_index(&Record::section, pool_).chain(section, !any_cost);
    else if (!any_cost)
      l.built_by_cost();
  });
  if (!loaded) {
    scan([&](const Record& r, std::uint32_t i) {
      if ((any_section || field_holds(r.section, section)) && (any_cost || r.lesson_cost >= bound)) {
        *buffer_ = r;
        visit(context, i);
      }
      return true;
    });
    return;
  }
  const LoadedRecords& records = loaded->records;
  auto row = [&](std::uint32_t i) {
    *buffer_ = records[i];
    visit(context, i);
  };
  if (any_section && any_cost) {
    for (std::size_t i = 0; i < records.count(); ++i) row(static_cast<std::uint32_t>(i));
  } else if (any_section) {
    loaded->by_cost->each_block_reaching(bound, [&](std::size_t j) {
      std::size_t end = std::min(records.count(), (j + 1) * MaxTree::kBlock);
      for (std::size_t i = j * MaxTree::kBlock; i < end; ++i)
        if (records[i].lesson_cost >= bound) row(static_cast<std::uint32_t>(i));
    });
  } else if (any_cost) {
    loaded->sections->each(chain, [&](std::uint32_t i) {
      row(i);
      return true;
    });
  } else {
    loaded->sections->each_at_least(chain, bound, row);
  }
  records.scan_to_end(*buffer_);
}

void RecordSearch::set_cost(std::uint32_t i, float cost) {
  buffer_->lesson_cost = cost;
  // A scan that read to the end leaves the stream's end flags, which would
  // refuse the write; the write goes to its place whatever was read.
  data_->clear_end_and_failed();
  data_->write_at(static_cast<std::int64_t>(i) * static_cast<std::int64_t>(kRecordSize), buffer_, kRecordSize);
  if (batch_) batch_->cost_set(i, cost);
  if (!loaded_) return;
  loaded_->records[i] = *buffer_;
  if (loaded_->by_cost) loaded_->by_cost->raise(i / MaxTree::kBlock, cost);
  if (loaded_->sections) loaded_->sections->cost_changed(i, cost);
  if (loaded_->trainers) loaded_->trainers->cost_changed(i, cost);
}

bool RecordSearch::batching() {
  if (!scanning_ || no_batch_) return false;
  if (!batch_) batch_ = Batch::make();
  no_batch_ = !batch_;
  return batch_ != nullptr;
}

bool RecordSearch::batch_full() const { return !batch_ || batch_->full(); }

std::size_t RecordSearch::gather_first(NameField field, const char* name) { return batch_->gather_first(field, name); }

std::size_t RecordSearch::gather_at_least(const char* section, float bound) {
  return batch_->gather_at_least(section, bound);
}

std::size_t RecordSearch::answer_batch(VisitFn visit_first, void* context) {
  return batch_->answer(*data_, *buffer_, progress_, visit_first, context);
}

std::uint32_t RecordSearch::first_answer(std::size_t q) { return batch_->first_answer(q, *data_, *buffer_); }

void RecordSearch::visit_rows(std::size_t q, VisitFn visit, void* context) {
  batch_->visit_rows(q, *buffer_, visit, context);
}

void RecordSearch::clear_gathered() {
  if (batch_) batch_->clear();
}

}  // namespace l7
