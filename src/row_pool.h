// Rows on every core. A row depends only on its record, so the rows of a
// table are formatted in chunks on a pool of threads while the stage goes on
// reading, and the chunks are handed to the report in the order their
// records came. The stages stay plain loops: they add each record where they
// wrote its row, and finish the rows before they write anything else into
// the report. With one thread everything runs on the calling thread.
#pragma once

#include <cstddef>
#include <deque>

#include "record.h"

namespace l7 {

// The most threads the rows are formatted on; more would find no chunk to take.
inline constexpr unsigned kMostRowThreads = 32;

// The threads rows are formatted on, the calling thread counted; set before
// the first row. Without it: the cores the process may run on.
void set_row_threads(unsigned count);
unsigned row_threads();
// The worker threads started so far (threads that could not be started are
// not there; their work runs on the others).
unsigned row_threads_started();

struct RowChunk;

// The rows of one table or one answer, in record order.
class RowQueue {
 public:
  static constexpr std::size_t kChunkRows = 2048;

  RowQueue() = default;
  RowQueue(const RowQueue&) = delete;
  RowQueue& operator=(const RowQueue&) = delete;
  ~RowQueue() { finish(); }

  // The row of `r`, after those added before.
  void add(const Record& r) {
    if (fill_count_ == kChunkRows) next_chunk();
    fill_records_[fill_count_++] = r;
  }
  // Writes every row added into the report; the queue can be used again.
  void finish();

 private:
  void next_chunk();     // hands the filled chunk over and takes a free one
  void submit_filled();  // hands the filled chunk over
  void write_oldest();   // waits for the oldest chunk handed over and writes it
  void write_done();     // writes the chunks at the front that are done

  RowChunk* fill_ = nullptr;          // the chunk being filled
  Record* fill_records_ = nullptr;    // its records
  std::size_t fill_count_ = kChunkRows;  // rows in it; "full" while there is none
  std::deque<RowChunk*> order_;       // chunks handed over, oldest first
};

}  // namespace l7
