// The rows of a table formatted on every core. A row depends only on its
// record, so the rows are formatted in chunks as jobs of the work pool while
// the stage goes on reading, and the chunks are handed to the report in the
// order their records came. The stages stay plain loops: they add each
// record where they would write its row, and finish the rows before they
// write anything else into the report.
#pragma once

#include <cstddef>

#include "platform/text_output.h"
#include "record.h"
#include "work_pool.h"

namespace l7 {

struct RowChunk;

// The rows of one table or one answer, in record order, for the stream `to`.
// Nothing here throws: the chunks come from memory taken without throwing,
// and with none a chunk kept for the purpose serves, so that the queue can
// be finished, by its destructor too, while memory running out unwinds the
// stage.
class RowQueue {
 public:
  static constexpr std::size_t kChunkRows = 2048;
  // Chunks handed over but not yet written, per thread: one being
  // formatted, one waiting, so that no thread waits for the stage.
  static constexpr std::size_t kChunksPerThread = 2;
  static constexpr std::size_t kMostInFlight = kChunksPerThread * kMostPoolThreads;

  explicit RowQueue(TextOutput& to) : to_(to) {}
  RowQueue(const RowQueue&) = delete;
  RowQueue& operator=(const RowQueue&) = delete;
  ~RowQueue();  // finishes, and waits until the stream is done with the rows

  // The row of `r`, after those added before.
  void add(const Record& r) {
    if (fill_count_ == kChunkRows) next_chunk();
    fill_records_[fill_count_++] = r;
  }
  // The rows of records[0..n), in their order, after those added before.
  void add(const Record* records, std::size_t n);
  // Writes every row added into the stream; the queue can be used again.
  void finish();

 private:
  void next_chunk();      // hands the filled chunk over and takes a free one
  void submit_filled();   // hands the filled chunk over
  void write_oldest();    // waits for the oldest chunk handed over and writes it
  void write_done();      // writes the chunks at the front that are done
  void release_filled();  // gives the chunk being filled back unwritten

  TextOutput& to_;
  RowChunk* fill_ = nullptr;             // the chunk being filled
  Record* fill_records_ = nullptr;       // its records
  std::size_t fill_count_ = kChunkRows;  // rows in it; "full" while there is none
  RowChunk* order_[kMostInFlight];       // chunks handed over, oldest first, from order_[first_]
  std::size_t first_ = 0, in_flight_ = 0;
};

}  // namespace l7
