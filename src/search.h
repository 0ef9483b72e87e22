// The query stages' one way to the records of the data file: the first
// record whose name field holds a name, every record of a section (or of
// any) at or above a cost, and a cost set in place.
//
// The answers come from the records read at the first query of a stage, with
// an index for each name field and trees of the highest costs, each built at
// its first use; when memory runs short, they come from reading the file
// record by record. Either way every answer and the record buffer are what
// that record-by-record reading gives.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/record_file.h"
#include "record.h"
#include "work_pool.h"

namespace l7 {

// A name field of the record: &Record::section or &Record::trainer.
using NameField = char (Record::*)[kNameSize];

class RecordSearch {
 public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;  // no record

  // Reads and compares the file, and builds its indexes, on `pool`.
  explicit RecordSearch(WorkPool& pool);
  ~RecordSearch();
  RecordSearch(const RecordSearch&) = delete;
  RecordSearch& operator=(const RecordSearch&) = delete;

  // Binds the search for one stage to the data file's stream, open for
  // reading at every query and changed by nothing but set_cost() until end(),
  // and to the record buffer the answers are put into. What an earlier stage
  // read serves only when the file still holds it byte for byte.
  void begin(RecordFile& data, Record& buffer);
  void end();
  // Drops what was read, for when no later stage searches.
  void release();

  // The first record whose `field` holds `name`: put into the buffer and its
  // number returned. kNone when there is none; the buffer then holds what a
  // scan through the whole file leaves there: the last whole record, its
  // front overwritten by a trailing piece shorter than a record.
  std::uint32_t first(NameField field, const char* name);

  // Calls visit(record number) for every record of `section` (of any section
  // when it is empty) whose cost is at least `bound` (any cost when `bound`
  // is 0 or -0; a NaN bound is met by none), in file order, each put into
  // the buffer first. Afterwards the buffer holds what a scan through the
  // whole file leaves there.
  template <class Visit>
  void each_at_least(const char* section, float bound, Visit visit) {
    visit_at_least(section, bound, [](void* v, std::uint32_t i) { (*static_cast<Visit*>(v))(i); }, &visit);
  }

  // Record `i`, which the buffer holds, now costs `cost`: in the buffer, in
  // the data file (the buffer written over the record in one call) and in
  // what was read.
  void set_cost(std::uint32_t i, float cost);

 private:
  struct Loaded;
  using VisitFn = void (*)(void*, std::uint32_t);

  void visit_at_least(const char* section, float bound, VisitFn visit, void* context);
  // Makes ready what a query needs from memory and returns it, or nullptr
  // when memory ran short: then nothing is held and every query of the
  // stage reads the file.
  template <class Prepare>
  Loaded* ready(Prepare prepare);
  // Reads the file from its first record into the buffer, calling keep(i)
  // for each whole record until it returns false.
  template <class Keep>
  void scan(Keep keep);

  WorkPool& pool_;
  RecordFile* data_ = nullptr;
  Record* buffer_ = nullptr;
  std::unique_ptr<Loaded> loaded_;
  bool checked_ = false;   // this stage has found loaded_ to be what the file holds
  bool scanning_ = false;  // memory ran short in this stage: every query reads the file
};

}  // namespace l7
