// The row queue against rows written one by one: the same bytes in the same
// order, for tables around the chunk size, on one thread and on several (the
// report written by a thread of its own or not), with answers of a few rows between long tables as the query stages make
// them, and a second queue on the chunks the first kept, with memory for
// every chunk and with memory for a few or none. Each case makes its own
// pool and chunks.
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "run_state.h"
#include "report.h"
#include "table_row.h"
#include "row_queue.h"
#include "work_pool.h"
#include "platform/write_queue.h"
#include "support/failing_new.h"
#include "support/test_support.h"

using namespace l7;

using l7test::AllocationsCounted;
using l7test::read_file;
using l7test::set_allocation_budget;
using l7test::TempDir;

namespace {

// Records of every kind of row: names of any length, a name holding a line
// feed (a longer row), numbers of every width.
std::vector<Record> make_records(std::size_t n) {
  std::mt19937 rng(static_cast<unsigned>(n));
  const float numbers[] = {0.0f, -1.5f, 99.99f, 1e-5f, 123456789.0f, -3.4e38f};
  std::vector<Record> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    Record& r = out[i];
    std::memset(&r, 0, sizeof r);
    std::size_t len = rng() % 11;
    for (std::size_t k = 0; k < len && k < kNameSize; ++k) r.section[k] = static_cast<char>('A' + rng() % 26);
    std::strcpy(r.trainer, i % 97 == 0 ? "x\ny" : "Trainer");
    r.duration = numbers[rng() % 6];
    r.lesson_cost = static_cast<float>(rng() % 100000) / 7.0f;
    r.sportsmen = static_cast<std::int16_t>(rng());
  }
  return out;
}

// The report's bytes when `write` fills it.
template <class Write>
std::string report_of(const TempDir& dir, const char* name, bool background, Write write) {
  std::string path = dir.file(name);
  EXPECT_EQ(run.report.open(path.c_str(), nullptr, background), 0);
  write();
  run.report.close();
  return read_file(path);
}

// Threads, the report's own writing thread, rows, and the chunks there is
// memory for (-1: every one; 0: none, so that the spare chunk serves).
class RowQueueCase : public ::testing::TestWithParam<std::tuple<unsigned, bool, std::size_t, long>> {};

TEST_P(RowQueueCase, WritesTheRowsAsOneByOneInOrder) {
  auto [threads, background, rows, chunks_memory] = GetParam();
  WorkPool pool(threads);
  RowChunks chunks;
  TempDir dir;
  const std::vector<Record> recs = make_records(rows);
  std::string want = report_of(dir, "one_by_one.txt", background, [&] {
    for (const Record& r : recs) write_row(run.report, r);
    write_table_end(run.report);
    for (std::size_t i = 0; i < 3 && i < recs.size(); ++i) write_row(run.report, recs[i]);
    write_table_end(run.report);
    for (const Record& r : recs) write_row(run.report, r);
  });
  std::string got = report_of(dir, "queued.txt", background, [&] {
    set_allocation_budget(chunks_memory);
    AllocationsCounted counted;
    {
      RowQueue queue(run.report, pool, chunks);
      for (const Record& r : recs) queue.add(r);
      queue.finish();
      write_table_end(run.report);
      // The queue used again for a short answer.
      for (std::size_t i = 0; i < 3 && i < recs.size(); ++i) queue.add(recs[i]);
      queue.finish();
    }
    write_table_end(run.report);
    // The next table on the chunks kept, finished by the queue's end.
    RowQueue next(run.report, pool, chunks);
    next.add(recs.data(), recs.size());
  });
  set_allocation_budget(-1);
  ASSERT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want) << "the rows differ";
}

constexpr std::size_t kChunk = RowQueue::kChunkRows;
INSTANTIATE_TEST_SUITE_P(
    ThreadsAndRows, RowQueueCase,
    ::testing::Combine(::testing::Values(1u, 4u), ::testing::Bool(),
                       ::testing::Values(std::size_t{0}, std::size_t{1}, kChunk - 1, kChunk, kChunk + 1,
                                         20 * kChunk + 7),
                       ::testing::Values(-1L, 0L, 1L, 3L)),
    [](const auto& info) {
      long memory = std::get<3>(info.param);
      return std::to_string(std::get<0>(info.param)) + "_threads_" +
             (std::get<1>(info.param) ? "writer_" : "") + std::to_string(std::get<2>(info.param)) + "_rows" +
             (memory < 0 ? std::string() : "_memory_for_" + std::to_string(memory) + "_chunks");
    });

}  // namespace
