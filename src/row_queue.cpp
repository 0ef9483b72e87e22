/*
 * Turns records into table rows chunk by chunk on a work pool and writes them to one stream in
 * record order. add() fills a chunk; a full one is submitted and put in a ring, from whose front
 * chunks are written once formatted. The stream then uses the chunk's bytes until its ticket is
 * written, after which RowChunks can hand the chunk out again. Rows may still wait here until
 * finish().
 */
#include "row_queue.h"

#include <cstring>
#include <new>

#include "table_row.h"
#include "work_pool.h"

namespace l7 {

void RowChunk::work() noexcept {
  char* at = bytes;
  for (std::size_t i = 0; i < count; ++i) at += format_stored_row(records[i], at);
  size = static_cast<std::size_t>(at - bytes);
}

RowChunks::~RowChunks() {
  for (std::size_t i = 0; i < made_; ++i) delete chunks_[i];
}

RowChunk* RowChunks::take() {
  take_back_written();
  if (free_count_ == 0 && made_ < kMaxChunks) {
    // Not cleared: the records and rows are written before they are read.
    RowChunk* c = new (std::nothrow) RowChunk;
    // A failed allocation is no error: it falls through to waiting for a chunk already made.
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

// Compacts in place: with A, B and C being written and only B through, B goes to free_ and
// writing_ keeps A, C.
void RowChunks::take_back_written() {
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

void RowChunks::give_back_free() {
  take_back_written();
  for (std::size_t k = 0; k < free_count_; ++k) {
    RowChunk* c = free_[k];
    if (c == &spare_) continue;
    for (std::size_t i = 0; i < made_; ++i) {
      if (chunks_[i] != c) continue;
      // The last pointer fills the hole, so the first made_ entries stay valid.
      chunks_[i] = chunks_[--made_];
      delete c;
      break;
    }
  }
  // The other entries point to deleted chunks and must go.
  std::size_t kept = 0;
  for (std::size_t k = 0; k < free_count_; ++k)
    if (free_[k] == &spare_) free_[kept++] = &spare_;
  free_count_ = kept;
}

void RowChunks::take_back_written_by(TextOutput& stream) {
  for (std::size_t i = 0; i < writing_count_; ++i)
    if (writing_[i]->written_by == &stream) stream.wait_written(writing_[i]->ticket);
  take_back_written();
}

void RowQueue::next_chunk() {
  if (fill_) submit_filled();
  while (in_flight_ >= kChunksPerThread * pool_.threads()) write_oldest();
  // When memory runs short, the chunks already there are used again, and
  // with none the spare one: the rows come out the same, only fewer at once.
  while (!(fill_ = chunks_.take())) {
    if (in_flight_ == 0) {
      fill_ = chunks_.spare();
      break;
    }
    // in_flight_ falls with each turn, so the loop ends at the spare chunk at the latest.
    write_oldest();
  }
  fill_records_ = fill_->records;
  fill_count_ = 0;
}

void RowQueue::add(const Record* records, std::size_t n) {
  while (n > 0) {
    if (fill_count_ == kChunkRows) next_chunk();
    // With room for 10 rows and n = 25, 10 are copied now and 15 go into the next chunk.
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
  // Counts as full, so the next add() fetches a chunk before using fill_records_.
  fill_count_ = kChunkRows;
}

void RowQueue::submit_filled() {
  fill_->count = fill_count_;
  pool_.submit(*fill_);
  order_[(first_ + in_flight_++) % kMostInFlight] = fill_;
  release_filled();
  write_done();
}

void RowQueue::write_oldest() {
  RowChunk* c = order_[first_];
  pool_.wait_for(*c);
  first_ = (first_ + 1) % kMostInFlight;
  --in_flight_;
  c->written_by = &to_;
  // The bytes must stay unchanged until this ticket is written.
  c->ticket = to_.write_shared(c->bytes, c->size);
  if (c == chunks_.spare())
    to_.wait_written(c->ticket);  // the one chunk there is: used again at once
  else
    chunks_.give_back_when_written(c);
}

RowQueue::~RowQueue() {
  finish();
  // Chunks being written point to to_, which later calls on chunks_ would still ask.
  chunks_.take_back_written_by(to_);
}

void RowQueue::write_done() {
  while (in_flight_ > 0 && pool_.is_done(*order_[first_])) write_oldest();
}

void RowQueue::finish() {
  // With chunks in flight, writing directly would put these rows ahead of earlier ones.
  if (fill_ && fill_count_ > 0 && in_flight_ == 0) {
    // A short answer is formatted here rather than handed to a thread.
    fill_->count = fill_count_;
    fill_->work();
    to_.write_as_stored(fill_->bytes, fill_->size);
    chunks_.give_back(fill_);
    release_filled();
  } else if (fill_ && fill_count_ > 0) {
    submit_filled();
  } else if (fill_) {
    chunks_.give_back(fill_);
    release_filled();
  }
  while (in_flight_ > 0) write_oldest();
}

}  // namespace l7
