#include "row_queue.h"

#include <memory>
#include <new>
#include <vector>

#include "table_row.h"
#include "work_pool.h"

namespace l7 {

// A chunk of rows: the records copied in, then, as a job of the pool, their
// rows as they stand in the report file.
struct RowChunk final : Job {
  Record records[RowQueue::kChunkRows];
  std::size_t count = 0;
  std::size_t size = 0;  // bytes of `bytes` in use
  char bytes[RowQueue::kChunkRows * kMostStoredRowSize];

  void run() override {
    char* at = bytes;
    for (std::size_t i = 0; i < count; ++i) at += format_stored_row(records[i], at);
    size = static_cast<std::size_t>(at - bytes);
  }
};

namespace {

// Chunks handed over but not yet written, per thread: one being formatted,
// one waiting, so that no thread waits for the stage.
constexpr std::size_t kChunksPerThread = 2;
// Every chunk the most threads can keep in flight, and the one being filled.
constexpr std::size_t kMaxChunks = kChunksPerThread * kMostPoolThreads + 1;

// The chunks of every queue, kept for the next table once written.
class ChunkStore {
 public:
  ChunkStore() {
    // Room for every chunk there can be, so that keeping one never allocates.
    chunks_.reserve(kMaxChunks);
    free_.reserve(kMaxChunks + 1);
  }
  // A free chunk, from those written before or a new one; nullptr when no
  // memory is left for a new one.
  RowChunk* take() {
    if (free_.empty()) {
      if (chunks_.size() == kMaxChunks) return nullptr;
      // Not cleared: the records and rows are written before they are read.
      RowChunk* c = new (std::nothrow) RowChunk;
      if (c) chunks_.emplace_back(c);
      return c;
    }
    RowChunk* c = free_.back();
    free_.pop_back();
    return c;
  }
  void give_back(RowChunk* c) { free_.push_back(c); }

 private:
  std::vector<std::unique_ptr<RowChunk>> chunks_;
  std::vector<RowChunk*> free_;
};

ChunkStore& store() {
  static ChunkStore the_store;
  return the_store;
}

// The chunk kept for a run whose memory ran short before it had one.
RowChunk* spare_chunk() {
  static RowChunk chunk;
  return &chunk;
}

std::size_t most_in_flight() { return kChunksPerThread * pool_threads(); }

}  // namespace

void RowQueue::next_chunk() {
  if (fill_) submit_filled();
  while (order_.size() >= most_in_flight()) write_oldest();
  // When memory runs short, the chunks already there are used again, and
  // with none the spare one: the rows come out the same, only fewer at once.
  while (!(fill_ = store().take())) {
    if (order_.empty()) {
      fill_ = spare_chunk();
      break;
    }
    write_oldest();
  }
  fill_records_ = fill_->records;
  fill_count_ = 0;
}

void RowQueue::release_filled() {
  fill_ = nullptr;
  fill_records_ = nullptr;
  fill_count_ = kChunkRows;
}

void RowQueue::submit_filled() {
  fill_->count = fill_count_;
  submit(*fill_);
  order_.push_back(fill_);
  release_filled();
  write_done();
}

void RowQueue::write_oldest() {
  RowChunk* c = order_.front();
  wait_for(*c);
  to_.write_as_stored(c->bytes, c->size);
  order_.pop_front();
  store().give_back(c);
}

void RowQueue::write_done() {
  while (!order_.empty() && is_done(*order_.front())) write_oldest();
}

void RowQueue::finish() {
  if (fill_ && fill_count_ > 0 && order_.empty()) {
    // A short answer is formatted here rather than handed to a thread.
    fill_->count = fill_count_;
    fill_->run();
    to_.write_as_stored(fill_->bytes, fill_->size);
    store().give_back(fill_);
    release_filled();
  } else if (fill_ && fill_count_ > 0) {
    submit_filled();
  } else if (fill_) {
    store().give_back(fill_);
    release_filled();
  }
  while (!order_.empty()) write_oldest();
}

}  // namespace l7
