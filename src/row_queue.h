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
#include "table_row.h"
#include "work_pool.h"

namespace l7 {

struct RowChunk;
class RowChunks;

// The rows of one table or one answer, in record order, for the stream `to`,
// formatted on `pool` in chunks from `chunks`. Nothing here throws: the
// chunks come from memory taken without throwing, and with none a chunk
// kept for the purpose serves, so that the queue can be finished, by its
// destructor too, while memory running out unwinds the stage.
class RowQueue {
 public:
  static constexpr std::size_t kChunkRows = 2048;
  // Chunks handed over but not yet written, per thread: one being
  // formatted, one waiting, so that no thread waits for the stage.
  static constexpr std::size_t kChunksPerThread = 2;
  static constexpr std::size_t kMostInFlight = kChunksPerThread * kMostPoolThreads;

  RowQueue(TextOutput& to, WorkPool& pool, RowChunks& chunks) : to_(to), pool_(pool), chunks_(chunks) {}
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
  WorkPool& pool_;
  RowChunks& chunks_;
  RowChunk* fill_ = nullptr;             // the chunk being filled
  Record* fill_records_ = nullptr;       // its records
  std::size_t fill_count_ = kChunkRows;  // rows in it; "full" while there is none
  RowChunk* order_[kMostInFlight];       // chunks handed over, oldest first, from order_[first_]
  std::size_t first_ = 0, in_flight_ = 0;
};

// A chunk of rows: the records copied in, then, as a job of the pool, their
// rows as they stand in the report file, which the stream then writes from
// here.
struct RowChunk final : Job {
  Record records[RowQueue::kChunkRows];
  std::size_t count = 0;
  std::size_t size = 0;  // bytes of `bytes` in use
  TextOutput* written_by = nullptr;  // the stream writing the rows, while it may still read them
  TextOutput::Ticket ticket = 0;     // their piece in its output
  char bytes[RowQueue::kChunkRows * kMostStoredRowSize];

  void work() noexcept override;
};

// The chunks of every queue made on it, kept for the next table once
// written, and the one chunk kept for a run whose memory ran short before it
// had one. Its room is fixed, so that keeping a chunk never allocates. It
// outlives the queues made on it; its destructor frees the chunks.
class RowChunks {
 public:
  RowChunks() = default;
  RowChunks(const RowChunks&) = delete;
  RowChunks& operator=(const RowChunks&) = delete;
  ~RowChunks();

  // A free chunk: one written before, a new one, or the oldest one still
  // being written once the stream is done with it; nullptr when there is
  // none and no memory is left for a new one.
  RowChunk* take();
  // The chunk kept for when take() has none and none is in flight.
  RowChunk* spare() { return &spare_; }
  void give_back(RowChunk* c) { free_[free_count_++] = c; }
  // A chunk whose rows its stream writes from it: free again once they are written.
  void give_back_when_written(RowChunk* c) { writing_[writing_count_++] = c; }
  // Frees the chunks whose rows are written.
  void take_back_written();
  // Gives the free chunks' memory back, for when memory runs short
  // elsewhere; later tables make new ones.
  void give_back_free();
  // Waits for the chunks that `stream` writes from and frees them, so that
  // none refers to it any more.
  void take_back_written_by(TextOutput& stream);

 private:
  // Chunks the stream's writing thread may hold, so that the stage goes on
  // while it writes.
  static constexpr std::size_t kChunksWriting = 8;
  // Every chunk the most threads can keep in flight, those being written, and
  // the one being filled.
  static constexpr std::size_t kMaxChunks = RowQueue::kMostInFlight + kChunksWriting + 1;

  RowChunk* chunks_[kMaxChunks] = {};  // every chunk made, to the store's end
  std::size_t made_ = 0;
  RowChunk* free_[kMaxChunks + 1] = {};  // the spare one may be given back too
  std::size_t free_count_ = 0;
  RowChunk* writing_[kMaxChunks] = {};  // handed to their stream, oldest first
  std::size_t writing_count_ = 0;
  RowChunk spare_;
};

}  // namespace l7
