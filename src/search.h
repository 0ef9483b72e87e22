// The query stages' one way to the records of the data file: the first
// record whose name field holds a name, every record of a section (or of
// any) at or above a cost, and a cost set in place.
//
// The answers come from the records held in memory, with an index for each
// name field and trees of the highest costs: read at the first query of a
// stage, or prepared on the pool while the listing before the query stages
// goes on. When memory
// runs short they come from reading the file: a stage gathers its queries in
// batches, as many as memory holds, and each batch is answered by one
// reading of the file; without room even for that, each query reads it.
// Every way, every answer and the record buffer are what a reading of the
// file record by record for each query gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/record_file.h"
#include "progress.h"
#include "record.h"
#include "work_pool.h"

namespace l7 {

// A name field of the record: &Record::section or &Record::trainer.
using NameField = char (Record::*)[kNameSize];

class RecordSearch {
 public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;  // no record

  // Reads and compares the file, and builds its indexes, on `pool`; a long
  // reading of the file lets `progress` (when given) tell the time passing.
  explicit RecordSearch(WorkPool& pool, Progress* progress = nullptr);
  ~RecordSearch();
  RecordSearch(const RecordSearch&) = delete;
  RecordSearch& operator=(const RecordSearch&) = delete;

  // Binds the search for one stage to the data file's stream, open for
  // reading at every query and changed by nothing but set_cost() until end(),
  // and to the record buffer the answers are put into. What an earlier stage
  // read, or what was prepared, serves only when the file still holds it
  // byte for byte.
  void begin(RecordFile& data, Record& buffer);
  void end();
  // Drops what was read, for when no later stage searches: its memory is
  // given back on the pool while the run goes on.
  void release();

  // What the query stages will ask for, and so what is prepared: the
  // first of a trainer, of a section (the search by section and cost and
  // the correction), records by cost alone.
  struct Wanted {
    bool trainers = true, sections = true, costs = true;
  };
  // Preparing the query stages while the stage before them lists the data
  // file: prepare_begin() hands the reading of the file, open as `data`, to
  // the pool in parts, and the building of what is wanted after it; the
  // stage goes on meanwhile and calls prepare_end() before it closes the
  // file. Nothing is prepared on a pool of one thread, where nothing would
  // go on beside the stage. Memory running short, or a read that fails,
  // drops what was prepared: the first query reads the file as it would
  // have, and meets the failure there.
  void prepare_begin(const RecordFile& data, Wanted wanted);
  void prepare_end();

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
  // the data file (the buffer written over the record in one call), in what
  // was read and in the answers gathered.
  void set_cost(std::uint32_t i, float cost);

  // Batches, once memory ran short in this stage. batching(): the stage's
  // queries are to be gathered, at most as many as there is room for, and
  // answered together; false while the answers come from memory, and when
  // there is no room for a batch (each query then reads the file). A stage
  // gathers queries of one kind only: the first record of one field, or a
  // section and cost.
  bool batching();
  bool batch_full() const;
  // Memory ran short in this stage: the queries read the file.
  bool short_of_memory() const { return scanning_; }
  // Gathers a query; returns its number in the batch, counted from 0.
  std::size_t gather_first(NameField field, const char* name);
  std::size_t gather_at_least(const char* section, float bound);
  // Answers the gathered queries from the first not yet answered on, by one
  // reading of the file, and returns the number behind the last one
  // answered: those after it wait for the next call, as their rows did not
  // fit in memory; the first is always answered. The rows of that first
  // query, when it searches by section and cost, are not kept: each goes to
  // visit_first(record number) as each_at_least() gives it, so that the
  // caller writes that query before the call. A read of the file that fails
  // is told where a reading for each query would have met it: during the
  // first query's rows, or at the answer of the first query found behind it.
  template <class Visit>
  std::size_t answer_gathered(Visit visit_first) {
    return answer_batch([](void* v, std::uint32_t i) { (*static_cast<Visit*>(v))(i); }, &visit_first);
  }
  // The answers, in order, as first() and each_at_least() give them, the
  // buffer included.
  std::uint32_t first_answer(std::size_t q);
  template <class Visit>
  void each_answer(std::size_t q, Visit visit) {
    visit_rows(q, [](void* v, std::uint32_t i) { (*static_cast<Visit*>(v))(i); }, &visit);
  }
  // Empties the batch for the next one.
  void clear_gathered();

 private:
  struct Loaded;
  struct Prepared;
  struct Dropped;
  class Batch;
  using VisitFn = void (*)(void*, std::uint32_t);

  void visit_at_least(const char* section, float bound, VisitFn visit, void* context);
  std::size_t answer_batch(VisitFn visit_first, void* context);
  void visit_rows(std::size_t q, VisitFn visit, void* context);
  // Makes ready what a query needs from memory and returns it, or nullptr
  // when memory ran short: then nothing is held and the stage's queries read
  // the file.
  template <class Prepare>
  Loaded* ready(Prepare prepare);
  // Takes over what was prepared, once its indexes are built.
  void take_prepared();
  // Waits until what release() dropped is given back.
  void dropped_done();
  // Reads the file from its first record into the buffer, calling keep(i)
  // for each whole record until it returns false.
  template <class Keep>
  void scan(Keep keep);

  WorkPool& pool_;
  Progress* progress_;
  RecordFile* data_ = nullptr;
  Record* buffer_ = nullptr;
  std::unique_ptr<Loaded> loaded_;
  std::unique_ptr<Prepared> prepared_;
  std::unique_ptr<Batch> batch_;
  std::unique_ptr<Dropped> dropped_;
  bool checked_ = false;   // this stage has found loaded_ to be what the file holds
  bool scanning_ = false;  // memory ran short in this stage: every query reads the file
  bool no_batch_ = false;  // ... and there was no room for a batch either
};

}  // namespace l7
