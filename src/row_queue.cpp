#include "row_queue.h"

#include <cstring>
#include <new>

#include "table_row.h"
#include "work_pool.h"

namespace l7 {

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

  void run() noexcept override {
    char* at = bytes;
    for (std::size_t i = 0; i < count; ++i) at += format_stored_row(records[i], at);
    size = static_cast<std::size_t>(at - bytes);
  }
};

namespace {

// Chunks the stream's writing thread may hold, so that the stage goes on
// while it writes.
constexpr std::size_t kChunksWriting = 8;
// Every chunk the most threads can keep in flight, those being written, and
// the one being filled.
constexpr std::size_t kMaxChunks = RowQueue::kMostInFlight + kChunksWriting + 1;

// The chunks of every queue, kept for the next table once written. Its
// room is fixed, so that keeping a chunk never allocates.
class ChunkStore {
 public:
  // A free chunk: one written before, a new one, or the oldest one still
  // being written once the stream is done with it; nullptr when there is
  // none and no memory is left for a new one.
  RowChunk* take() {
    take_back_written();
    if (free_count_ == 0 && made_ < kMaxChunks) {
      // Not cleared: the records and rows are written before they are read.
      RowChunk* c = new (std::nothrow) RowChunk;
      if (c) {
        chunks_[made_++] = c;
        return c;
      }
    }
    if (free_count_ == 0 && writing_count_ > 0) {
      writing_[0]->written_by->wait_written(writing_[0]->ticket);
      take_back_written();
    }
    if (free_count_ == 0) return nullptr;
    return free_[--free_count_];
  }
  void give_back(RowChunk* c) { free_[free_count_++] = c; }
  // A chunk whose rows its stream writes from it: free again once they are written.
  void give_back_when_written(RowChunk* c) { writing_[writing_count_++] = c; }
  // Frees the chunks whose rows are written.
  void take_back_written() {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < writing_count_; ++i) {
      RowChunk* c = writing_[i];
      if (c->written_by->is_written(c->ticket))
        free_[free_count_++] = c;
      else
        writing_[kept++] = c;
    }
    writing_count_ = kept;
  }
  // Waits for the chunks that `stream` writes from and frees them, so that
  // none refers to it any more.
  void take_back_written_by(TextOutput& stream) {
    for (std::size_t i = 0; i < writing_count_; ++i)
      if (writing_[i]->written_by == &stream) stream.wait_written(writing_[i]->ticket);
    take_back_written();
  }

 private:
  RowChunk* chunks_[kMaxChunks] = {};  // every chunk made, to the end of the process
  std::size_t made_ = 0;
  RowChunk* free_[kMaxChunks + 1] = {};  // the spare one may be given back too
  std::size_t free_count_ = 0;
  RowChunk* writing_[kMaxChunks] = {};  // handed to their stream, oldest first
  std::size_t writing_count_ = 0;
};

// Built in static storage at the first use and never destroyed: the
// process gives the chunks' memory back at its end at once, faster than
// freeing them one by one.
ChunkStore& store() {
  alignas(ChunkStore) static unsigned char storage[sizeof(ChunkStore)];
  static ChunkStore* the_store = new (storage) ChunkStore;
  return *the_store;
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

void RowQueue::add(const Record* records, std::size_t n) {
  while (n > 0) {
    if (fill_count_ == kChunkRows) next_chunk();
    std::size_t take = kChunkRows - fill_count_;
    if (take > n) take = n;
    std::memcpy(fill_records_ + fill_count_, records, take * kRecordSize);
    fill_count_ += take;
    records += take;
    n -= take;
  }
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
  first_ = (first_ + 1) % kMostInFlight;
  --in_flight_;
  c->written_by = &to_;
  c->ticket = to_.write_shared(c->bytes, c->size);
  if (c == spare_chunk())
    to_.wait_written(c->ticket);  // the one chunk there is: used again at once
  else
    store().give_back_when_written(c);
}

RowQueue::~RowQueue() {
  finish();
  store().take_back_written_by(to_);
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
