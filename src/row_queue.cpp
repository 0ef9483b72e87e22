#include "row_queue.h"

#include <new>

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

  void run() noexcept override {
    char* at = bytes;
    for (std::size_t i = 0; i < count; ++i) at += format_stored_row(records[i], at);
    size = static_cast<std::size_t>(at - bytes);
  }
};

namespace {

// Every chunk the most threads can keep in flight, and the one being filled.
constexpr std::size_t kMaxChunks = RowQueue::kMostInFlight + 1;

// The chunks of every queue, kept for the next table once written. Its
// room is fixed, so that keeping a chunk never allocates.
class ChunkStore {
 public:
  ~ChunkStore() {
    for (std::size_t i = 0; i < made_; ++i) delete chunks_[i];
  }
  // A free chunk, from those written before or a new one; nullptr when no
  // memory is left for a new one.
  RowChunk* take() {
    if (free_count_ > 0) return free_[--free_count_];
    if (made_ == kMaxChunks) return nullptr;
    // Not cleared: the records and rows are written before they are read.
    RowChunk* c = new (std::nothrow) RowChunk;
    if (c) chunks_[made_++] = c;
    return c;
  }
  void give_back(RowChunk* c) { free_[free_count_++] = c; }

 private:
  RowChunk* chunks_[kMaxChunks] = {};
  std::size_t made_ = 0;
  RowChunk* free_[kMaxChunks + 1] = {};  // the spare one may be given back too
  std::size_t free_count_ = 0;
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

std::size_t most_in_flight() { return RowQueue::kChunksPerThread * pool_threads(); }

}  // namespace

void RowQueue::next_chunk() {
  if (fill_) submit_filled();
  while (in_flight_ >= most_in_flight()) write_oldest();
  // When memory runs short, the chunks already there are used again, and
  // with none the spare one: the rows come out the same, only fewer at once.
  while (!(fill_ = store().take())) {
    if (in_flight_ == 0) {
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
  order_[(first_ + in_flight_++) % kMostInFlight] = fill_;
  release_filled();
  write_done();
}

void RowQueue::write_oldest() {
  RowChunk* c = order_[first_];
  wait_for(*c);
  to_.write_as_stored(c->bytes, c->size);
  first_ = (first_ + 1) % kMostInFlight;
  --in_flight_;
  store().give_back(c);
}

void RowQueue::write_done() {
  while (in_flight_ > 0 && is_done(*order_[first_])) write_oldest();
}

void RowQueue::finish() {
  if (fill_ && fill_count_ > 0 && in_flight_ == 0) {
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
  while (in_flight_ > 0) write_oldest();
}

}  // namespace l7
