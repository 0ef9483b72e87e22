// What one pass over the data file tells the query stages, so that they
// answer every query without reading the file again: the records in file
// order, an index from a name to its records, and a tree for searches by
// cost alone. Each object owns its memory; the stages keep their opens,
// closes and output as they are, only the scanning is done here.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/filestream.h"
#include "record.h"

namespace l7 {

// The data file's whole records in file order and the trailing piece shorter
// than a record, if any. Nothing but the stage itself changes the file while
// the stage runs, so the queries are answered from here, and the correction
// keeps it in step with the file.
class LoadedRecords {
 public:
  // Reads the rest of `s`, which stands at the start of the file, and leaves
  // the stream usable, as after a scan that ended at a hit.
  void load(FileStream& s);
  bool loaded() const { return loaded_; }
  // Whether the rest of `s`, which stands at the start of the file, is
  // exactly what was loaded; reads it to its end and leaves the stream
  // usable, as load() does.
  bool matches(FileStream& s) const;

  std::size_t count() const { return count_; }
  Record& operator[](std::size_t i) { return records_[i]; }
  const Record& operator[](std::size_t i) const { return records_[i]; }

  // Leaves in `buffer` what a scan through every record to the end leaves
  // there: the last whole record, its front overwritten by the trailing
  // piece. The record buffer outlives the stage, and a record loop run after
  // it keeps the bytes behind each name's NUL, so the queries leave it
  // exactly as reading the file record by record would.
  void scan_to_end(Record& buffer) const {
    if (count_) buffer = records_[count_ - 1];
    if (tail_len_) std::memcpy(&buffer, tail_, tail_len_);
  }

 private:
  std::unique_ptr<Record[]> records_;  // not cleared: every record is read over it
  std::size_t capacity_ = 0;           // records
  std::size_t count_ = 0;
  unsigned char tail_[kRecordSize];
  std::size_t tail_len_ = 0;
  bool loaded_ = false;
};

// A name field of the record: Record::section or Record::trainer.
using NameField = char (Record::*)[kNameSize];

// An index from a name field to the records that hold it, in file order: a
// table of chain heads, one for every two records, chosen by a hash of the
// name, and for every record the next record of its chain. A chain runs in
// file order and holds the records of every name that falls on its head, so
// a lookup compares the names it meets. Its memory is 6 bytes a record,
// built in one pass without sorting.
class NameIndex {
 public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  NameIndex(const LoadedRecords& records, NameField field);

  // Calls visit(record number) for every record holding `name`, in file
  // order, until visit returns false.
  template <class Visit>
  void each(const char* name, Visit visit) const {
    std::size_t len = std::strlen(name);
    if (len > kNameSize) return;
    for (std::uint32_t i = heads_[bucket(hash(name, len))]; i != kNone; i = next_[i]) {
      if (holds(i, name, len) && !visit(i)) return;
    }
  }

  // The first record holding `name`, or kNone.
  std::uint32_t first(const char* name) const;

  // Calls visit(record number) for every record holding `name` whose cost
  // is at least `bound`, in file order. A long chain, at its first such
  // search, gets what the search by cost alone has: the highest cost of
  // every block of its records and a tree over them, so that a search with
  // a high bound skips the blocks below it.
  template <class Visit>
  void each_at_least(const char* name, float bound, Visit visit) {
    std::size_t len = std::strlen(name);
    if (len > kNameSize) return;
    std::size_t b = bucket(hash(name, len));
    auto blocks = blocks_.find(b);
    if (blocks != blocks_.end()) {
      const ChainBlocks& c = blocks->second;
      walk(c, c.levels.size() - 1, 0, name, len, bound, visit);
      return;
    }
    std::size_t members = 0;
    for (std::uint32_t i = heads_[b]; i != kNone; i = next_[i], ++members)
      if (holds(i, name, len) && records_[i].lesson_cost >= bound) visit(i);
    if (members >= kLongChain) build_blocks(b);
  }

  // The cost of record `i` is now `cost` (a correction): the highest costs
  // of its blocks rise with it.
  void cost_changed(std::uint32_t i, float cost);

 private:
  // Blocks of this many members of a chain, for chains of at least kLongChain.
  static constexpr std::size_t kChainBlock = 16;
  static constexpr std::size_t kLongChain = 4 * kChainBlock;
  struct Level {
    std::size_t at, width;  // where in max, how many parts
  };
  struct ChainBlocks {
    std::vector<std::uint32_t> first;  // the first record of each block, rising
    std::vector<float> max;            // the highest cost of every block, pair of blocks, ...
    std::vector<Level> levels;
  };

  const char* field(std::uint32_t i) const { return records_[i].*field_; }
  bool holds(std::uint32_t i, const char* name, std::size_t len) const { return field_holds(field(i), name, len); }
  void build_blocks(std::size_t b);
  void build_blocks_of(ChainBlocks& c, std::size_t b);

  template <class Visit>
  void walk(const ChainBlocks& c, std::size_t level, std::size_t j, const char* name, std::size_t len, float bound,
            Visit& visit) const {
    if (!(c.max[c.levels[level].at + j] >= bound)) return;
    if (level == 0) {
      std::uint32_t i = c.first[j];
      for (std::size_t k = 0; k < kChainBlock && i != kNone; ++k, i = next_[i])
        if (holds(i, name, len) && records_[i].lesson_cost >= bound) visit(i);
      return;
    }
    walk(c, level - 1, 2 * j, name, len, bound, visit);
    if (2 * j + 1 < c.levels[level - 1].width) walk(c, level - 1, 2 * j + 1, name, len, bound, visit);
  }
  static std::uint32_t hash(const char* text, std::size_t len);
  std::size_t bucket(std::uint32_t h) const {  // h scaled to 0..buckets_-1
    return static_cast<std::size_t>((static_cast<std::uint64_t>(h) * buckets_) >> 32);
  }

  const LoadedRecords& records_;
  NameField field_;
  std::vector<std::uint32_t> heads_;
  std::vector<std::uint32_t> next_;
  std::size_t buckets_;
  std::unordered_map<std::size_t, ChainBlocks> blocks_;  // by bucket, built at a chain's first search by cost
};

// The search by cost alone: the records in blocks of 16 in file order, and
// over them a tree of the highest cost in every block, every two blocks,
// every four and so on, half a byte a record. A search walks down only into
// the parts whose highest cost reaches the bound, left to right, so it meets
// the matching records in file order, at a cost that grows with the rows it
// writes (a few tree steps for each), not with the records.
class CostTree {
 public:
  explicit CostTree(const LoadedRecords& records);

  // Calls visit(record number) for every record of cost at least `bound`, in
  // file order.
  template <class Visit>
  void each_at_least(float bound, Visit visit) const {
    if (!levels_.empty()) walk(levels_.size() - 1, 0, bound, visit);
  }

 private:
  static constexpr std::size_t kBlock = 16;
  struct Level {
    std::size_t at, width;  // where in max_, how many parts
  };

  template <class Visit>
  void walk(std::size_t level, std::size_t j, float bound, Visit& visit) const {
    if (!(max_[levels_[level].at + j] >= bound)) return;
    if (level == 0) {
      std::size_t end = std::min(records_.count(), (j + 1) * kBlock);
      for (std::size_t i = j * kBlock; i < end; ++i)
        if (records_[i].lesson_cost >= bound) visit(static_cast<std::uint32_t>(i));
      return;
    }
    walk(level - 1, 2 * j, bound, visit);
    if (2 * j + 1 < levels_[level - 1].width) walk(level - 1, 2 * j + 1, bound, visit);
  }

  const LoadedRecords& records_;
  std::vector<float> max_;
  std::vector<Level> levels_;
};

}  // namespace l7
