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
};

void LoadedRecords::grow(std::size_t capacity) {
  std::unique_ptr<Record[]> more(new Record[capacity]);
  if (count_) std::memcpy(more.get(), records_.get(), count_ * sizeof(Record));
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

  // Hashes the names on `pool`.
  NameIndex(const LoadedRecords& records, NameField field, WorkPool& pool);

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
  static std::uint32_t hash(const char* text, std::size_t len);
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

NameIndex::NameIndex(const LoadedRecords& records, NameField field, WorkPool& pool)
    : records_(records), field_(field) {
  const std::size_t n = records.count();
  buckets_ = n / 2 + 1;
  heads_.assign(buckets_, kNone);
  next_.resize(n);
  // Each record's bucket, on every core, held in its place in next_ until
  // the chains are linked.
  constexpr std::size_t kPart = 16384;
  pool.for_each_part(static_cast<unsigned>((n + kPart - 1) / kPart), [&](unsigned k) {
    const std::size_t end = std::min(n, (k + std::size_t{1}) * kPart);
    for (std::size_t i = k * kPart; i < end; ++i) {
      const char* f = this->field(static_cast<std::uint32_t>(i));
      next_[i] = static_cast<std::uint32_t>(bucket(hash(f, name_length(f))));
    }
  });
  // From the last record back, so that each chain comes out in file order.
  // The heads are met in no order, so each is asked for from memory some
  // records ahead of its use, and many such waits overlap.
  constexpr std::size_t kAhead = 16;
  for (std::size_t i = n; i-- > 0;) {
    if (i >= kAhead) __builtin_prefetch(&heads_[next_[i - kAhead]], 1);
    std::uint32_t& head = heads_[next_[i]];
    next_[i] = head;
    head = static_cast<std::uint32_t>(i);
  }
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
  ChainBlocks& blocks = blocks_[b];
  std::size_t k = 0;
  for (std::uint32_t i = c.head; i != kNone; i = next_[i], ++k) {
    if (k % MaxTree::kBlock == 0) blocks.first.push_back(i);
    blocks.tree.add(records_[i].lesson_cost);
  }
  blocks.tree.finish();
  c.blocks = &blocks;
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

}  // namespace

// What one reading of the data file gives the queries; each part is built at
// the first query that needs it.
struct RecordSearch::Loaded {
  LoadedRecords records;
  std::optional<NameIndex> sections;
  std::optional<NameIndex> trainers;
  std::optional<MaxTree> by_cost;  // over every record in file order, for a search by cost alone

  std::optional<NameIndex>& index(NameField field) { return field == &Record::trainer ? trainers : sections; }
  // One name index at a time: each stage searches by one field, so the
  // memory of the other is given back.
  NameIndex& built_index(NameField field, WorkPool& pool) {
    std::optional<NameIndex>& ix = index(field);
    if (!ix) {
      index(field == &Record::trainer ? &Record::section : &Record::trainer).reset();
      ix.emplace(records, field, pool);
    }
    return *ix;
  }
};

RecordSearch::RecordSearch(WorkPool& pool) : pool_(pool) {}
RecordSearch::~RecordSearch() = default;

void RecordSearch::begin(RecordFile& data, Record& buffer) {
  data_ = &data;
  buffer_ = &buffer;
  checked_ = false;
  scanning_ = false;
}

void RecordSearch::end() {
  data_ = nullptr;
  buffer_ = nullptr;
}

void RecordSearch::release() { loaded_.reset(); }

// The one place where memory running short is met: whatever was held is
// dropped, and the stage goes on reading the file.
template <class Prepare>
RecordSearch::Loaded* RecordSearch::ready(Prepare prepare) {
  if (scanning_) return nullptr;
  try {
    if (!checked_) {
      // Comparing costs a read; reading the records afresh costs the same
      // and every index built again.
      data_->clear_end_and_failed();
      data_->seek(0);
      if (loaded_ && !loaded_->records.matches(pool_, *data_)) {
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
    loaded_.reset();
    scanning_ = true;
    return nullptr;
  }
}

template <class Keep>
void RecordSearch::scan(Keep keep) {
  data_->clear_end_and_failed();
  data_->seek(0);
  // A trailing piece shorter than a record fills the front of the buffer and
  // is not kept.
  for (std::uint32_t i = 0; data_->read_bytes(buffer_, kRecordSize) == kRecordSize; ++i)
    if (!keep(i)) return;
}

std::uint32_t RecordSearch::first(NameField field, const char* name) {
  NameIndex::Chain chain{};
  Loaded* loaded = ready([&](Loaded& l) { chain = l.built_index(field, pool_).chain(name, false); });
  std::uint32_t hit = kNone;
  if (!loaded) {
    scan([&](std::uint32_t i) {
      if (!field_holds(buffer_->*field, name)) return true;
      hit = i;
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
    if (!any_section) {
      chain = l.built_index(&Record::section, pool_).chain(section, !any_cost);
    } else if (!any_cost && !l.by_cost) {
      MaxTree& t = l.by_cost.emplace();
      t.reserve(l.records.count());
      for (std::size_t i = 0; i < l.records.count(); ++i) t.add(l.records[i].lesson_cost);
      t.finish();
    }
  });
  if (!loaded) {
    scan([&](std::uint32_t i) {
      if ((any_section || field_holds(buffer_->section, section)) && (any_cost || buffer_->lesson_cost >= bound))
        visit(context, i);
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
  if (!loaded_) return;
  loaded_->records[i] = *buffer_;
  if (loaded_->by_cost) loaded_->by_cost->raise(i / MaxTree::kBlock, cost);
  if (loaded_->sections) loaded_->sections->cost_changed(i, cost);
  if (loaded_->trainers) loaded_->trainers->cost_changed(i, cost);
}

}  // namespace l7
