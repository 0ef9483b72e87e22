// The search over the data file against a plain scan of the same bytes:
// every lookup by name, every search by section and cost, corrections that
// raise and lower costs, over several stages, with memory to spare and with
// memory running short at one point after another. Every answer, the record
// buffer after every query and the file must be what the scan gives.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../../fuzz/model.h"
#include "run_files.h"
#include "search.h"
#include "work_pool.h"
#include "support/failing_new.h"
#include "support/test_support.h"

using namespace l7;

using l7test::AllocationsCounted;
using l7test::TempDir;
using l7test::read_file;
using l7test::set_allocation_budget;
using l7test::write_file;

namespace {

const char* const kNames[] = {"", "A", "Box", "Swim", "ABCDEFGHI", "Chess", "Run", "Swimming"};
constexpr unsigned kNameCount = sizeof kNames / sizeof kNames[0];
const char kTenBytes[] = "0123456789";  // fills a name field, leaving no room for its NUL
const float kBounds[] = {-INFINITY, -5.0f, -0.0f, 0.0f, 0.5f, 99.99f, 100.0f, 249.75f, 1e6f, 5e6f, INFINITY, NAN};

// `count` records with a few names, many repeated, some of all ten bytes,
// and costs among them the special ones: negative, zeros, equal, NaN,
// infinite. The bytes behind each name's NUL are not zero, so that what is
// written back shows whether they were kept.
std::string make_records(std::size_t count, unsigned seed) {
  std::mt19937 rng(seed);
  const float costs[] = {0.0f, -0.0f, -5.0f, 1.0f, 99.99f, 100.0f, 1e6f, NAN, INFINITY, -INFINITY};
  std::string out;
  for (std::size_t k = 0; k < count; ++k) {
    Record r;
    std::memset(&r, 0x5A, sizeof r);
    std::strcpy(r.section, kNames[rng() % kNameCount]);
    std::strcpy(r.trainer, kNames[rng() % kNameCount]);
    if (k % 7 == 3) std::memcpy(r.section, kTenBytes, kNameSize);
    if (k % 11 == 5) std::memcpy(r.trainer, kTenBytes, kNameSize);
    r.duration = 1.5f;
    r.lesson_cost = rng() % 3 == 0 ? costs[rng() % 10] : static_cast<float>(rng() % 1000) / 4.0f;
    r.sportsmen = static_cast<std::int16_t>(k);
    out.append(reinterpret_cast<const char*>(&r), sizeof r);
  }
  return out;
}

// The search on a data file, on a pool of `threads` of its own (0: the
// usable cores), and the scan of the same bytes beside it.
class Harness {
 public:
  explicit Harness(const std::string& bytes, unsigned threads = 0)
      : path_(dir_.file("binary.bin")), pool_(threads), search_(pool_) {
    write_file(path_, bytes);
    model_.data = bytes;
    std::memset(&buffer_, 0xA5, sizeof buffer_);
    std::memcpy(model_.buffer, &buffer_, sizeof buffer_);
    file_.open(path_.c_str(), RecordFile::Update, false, end_by_read_failure);
  }

  // A stage in which `budget` allocations of the search succeed (-1: all).
  void begin(long budget) {
    set_allocation_budget(budget);
    search_.begin(file_, buffer_);
  }
  void end() {
    search_.end();
    set_allocation_budget(-1);
    EXPECT_TRUE(read_file(path_) == model_.data) << "the data file differs from the scan's";
  }
  // Between stages, as another program could.
  void replace_file(const std::string& bytes) {
    write_file(path_, bytes);
    model_.data = bytes;
  }

  std::uint32_t first(NameField field, const char* name) {
    std::uint32_t got;
    {
      AllocationsCounted counted;
      got = search_.first(field, name);
    }
    long want = model_.first(field == &Record::trainer ? model::Records::kTrainer : model::Records::kSection, name);
    EXPECT_EQ(got, want < 0 ? RecordSearch::kNone : static_cast<std::uint32_t>(want));
    expect_same_buffer();
    return got;
  }

  void each_at_least(const char* section, float bound) {
    std::vector<std::pair<std::uint32_t, Record>> got, want;
    got.reserve(model_.count());  // the visits allocate nothing while counted
    {
      AllocationsCounted counted;
      search_.each_at_least(section, bound, [&](std::uint32_t i) { got.emplace_back(i, buffer_); });
    }
    model_.each_at_least(section, bound, [&](std::size_t k) {
      Record r;
      std::memcpy(&r, model_.buffer, sizeof r);
      want.emplace_back(static_cast<std::uint32_t>(k), r);
    });
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].first, want[k].first);
      EXPECT_EQ(std::memcmp(&got[k].second, &want[k].second, sizeof(Record)), 0)
          << "record " << got[k].first << " was not in the buffer at its visit";
    }
    expect_same_buffer();
  }

  // The first record of `name` in `field` gets `cost`.
  void correct(NameField field, const char* name, float cost) {
    std::uint32_t hit = first(field, name);
    if (hit != RecordSearch::kNone) set_cost(hit, cost);
  }
  // Record `i`, put into the buffer as a query would, gets `cost`.
  void correct_at(std::uint32_t i, float cost) {
    std::memcpy(&buffer_, model_.at(i), sizeof buffer_);
    std::memcpy(model_.buffer, model_.at(i), sizeof buffer_);
    set_cost(i, cost);
  }

  // Every section (and any) by every bound, and every first of a section,
  // as the search by section and cost and the correction ask.
  void section_queries(const std::string& when) {
    SCOPED_TRACE(when);
    for (const char* name : query_names()) {
      SCOPED_TRACE(std::string("section \"") + name + "\"");
      first(&Record::section, name);
      for (float bound : kBounds) {
        SCOPED_TRACE("bound " + std::to_string(bound));
        each_at_least(name, bound);
      }
    }
  }
  // Every first of a trainer, as the search by trainer asks.
  void trainer_queries(const std::string& when) {
    SCOPED_TRACE(when);
    for (const char* name : query_names()) {
      SCOPED_TRACE(std::string("trainer \"") + name + "\"");
      first(&Record::trainer, name);
    }
  }

  // Memory runs short at the stage's first query, which then reads the
  // file; afterwards `batch_budget` allocations (-1: all) are to be had
  // for the batches.
  void begin_short(long batch_budget) {
    begin(0);
    first(&Record::section, "Nobody");
    set_allocation_budget(batch_budget);
    bool batching;
    {
      AllocationsCounted counted;
      batching = search_.batching();
    }
    ASSERT_TRUE(batching) << "no room for a batch";
  }

  // A batch of searches by section and cost, answered as the stage answers
  // it: the first open query's rows with a reading, those of the queries
  // read with it when their turn comes. Each query's rows, each in the
  // buffer at its visit, and the buffer after them are the scan's.
  void at_least_batch(const std::vector<std::pair<const char*, float>>& queries) {
    search_.clear_gathered();
    std::vector<std::size_t> ids;
    for (const auto& q : queries) ids.push_back(search_.gather_at_least(q.first, q.second));
    std::size_t open_from = 0, readings = 0;
    std::vector<std::pair<std::uint32_t, Record>> got;
    got.reserve(model_.count());
    for (std::size_t k = 0; k < queries.size(); ++k) {
      SCOPED_TRACE("query " + std::to_string(k) + ": \"" + queries[k].first + "\" from " +
                   std::to_string(queries[k].second));
      got.clear();
      auto visit = [&](std::uint32_t i) { got.emplace_back(i, buffer_); };
      {
        AllocationsCounted counted;
        if (ids[k] >= open_from) {
          open_from = search_.answer_gathered(visit);
          ++readings;
          EXPECT_GT(open_from, ids[k]) << "the first open query was not answered";
        } else {
          search_.each_answer(ids[k], visit);
        }
      }
      std::size_t n = 0;
      model_.each_at_least(queries[k].first, queries[k].second, [&](std::size_t i) {
        ASSERT_LT(n, got.size());
        EXPECT_EQ(got[n].first, i);
        EXPECT_EQ(std::memcmp(&got[n].second, model_.buffer, sizeof(Record)), 0) << "record " << i;
        ++n;
      });
      EXPECT_EQ(n, got.size());
      expect_same_buffer();
    }
    readings_ += readings;
  }

  // A batch of lookups of the first record of `field`, answered after one
  // reading; with `correct`, each one found gets its cost as the
  // correction sets it, and later queries of the batch see it.
  void first_batch(NameField field, const std::vector<std::pair<const char*, float>>& queries, bool correct) {
    search_.clear_gathered();
    std::vector<std::size_t> ids;
    for (const auto& q : queries) ids.push_back(search_.gather_first(field, q.first));
    {
      AllocationsCounted counted;
      search_.answer_gathered([](std::uint32_t) {});
    }
    ++readings_;
    for (std::size_t k = 0; k < queries.size(); ++k) {
      SCOPED_TRACE("query " + std::to_string(k) + ": \"" + queries[k].first + "\"");
      std::uint32_t got;
      {
        AllocationsCounted counted;
        got = search_.first_answer(ids[k]);
      }
      long want = model_.first(field == &Record::trainer ? model::Records::kTrainer : model::Records::kSection,
                               queries[k].first);
      EXPECT_EQ(got, want < 0 ? RecordSearch::kNone : static_cast<std::uint32_t>(want));
      expect_same_buffer();
      if (correct && got != RecordSearch::kNone) set_cost(got, queries[k].second);
    }
  }

  // The query stages prepared from the file as a listing does it, with
  // `budget` allocations to be had.
  void prepare(long budget, RecordSearch::Wanted wanted = {}) {
    set_allocation_budget(budget);
    AllocationsCounted counted;
    search_.prepare_begin(file_, wanted);
    search_.prepare_end();
  }

  std::size_t readings() const { return readings_; }
  static std::vector<const char*> query_names() {
    std::vector<const char*> names(std::begin(kNames), std::end(kNames));
    names.push_back(kTenBytes);
    names.push_back("Nobody");
    names.push_back("ABCDEFGHIJK");  // longer than a field
    return names;
  }

  const model::Records& model() const { return model_; }

 private:

  void set_cost(std::uint32_t i, float cost) {
    {
      AllocationsCounted counted;
      search_.set_cost(i, cost);
    }
    model_.set_cost(i, cost);
    expect_same_buffer();
  }

  void expect_same_buffer() {
    EXPECT_EQ(std::memcmp(&buffer_, model_.buffer, sizeof buffer_), 0) << "the record buffer differs from the scan's";
  }

  TempDir dir_;
  std::string path_;
  RecordFile file_{kRecordSize};
  WorkPool pool_;
  RecordSearch search_;
  Record buffer_;
  model::Records model_;
  std::size_t readings_ = 0;
};

// How much memory the search finds in each of three stages: the allocations
// that succeed in it before the rest fail (-1: all succeed).
struct Memory {
  const char* name;
  long budget[3];
};
const Memory kMemory[] = {
    {"enough", {-1, -1, -1}},
    {"none", {0, 0, 0}},
    {"none_from_the_second_stage_on", {-1, 0, 0}},
    {"none_in_the_second_stage", {-1, 0, -1}},
    {"short_after_1", {1, -1, 1}},
    {"short_after_2", {2, -1, 2}},
    {"short_after_3", {3, 3, 3}},
    {"short_after_4", {4, -1, 4}},
    {"short_after_6", {6, -1, 6}},
    {"short_after_10", {10, 10, -1}},
    {"short_after_25", {25, -1, 25}},
};

using Param = std::tuple<std::size_t, bool, Memory>;  // records, a trailing piece, memory
class Search : public ::testing::TestWithParam<Param> {};

TEST_P(Search, AnswersAsTheScanDoes) {
  auto [count, piece, memory] = GetParam();
  std::string bytes = make_records(count, static_cast<unsigned>(count) + 1);
  if (piece) bytes += "XYZ";
  Harness h(bytes);
  const float changes[] = {1e7f, -1.0f, 2e6f, 0.0f, NAN, 300.0f, -0.0f, INFINITY, -INFINITY, 6e6f};
  std::size_t c = 0;
  // Costs raised and lowered in records all over the file, under the trees
  // the searches built.
  auto correct_spread = [&](std::size_t step) {
    for (std::size_t k = 0; k < 24 && count > 0; ++k)
      h.correct_at(static_cast<std::uint32_t>((k * step) % count), changes[c++ % 10]);
  };

  h.begin(memory.budget[0]);
  h.section_queries("first stage");
  for (const char* name : kNames) h.correct(&Record::section, name, changes[c++ % 10]);
  h.correct(&Record::section, kTenBytes, 5.5e6f);
  correct_spread(37);
  h.section_queries("after the corrections");
  h.trainer_queries("first stage");
  for (const char* name : kNames) h.correct(&Record::trainer, name, changes[c++ % 10]);
  h.section_queries("after corrections by trainer");
  h.end();

  // The same file: what was read serves again, corrections included.
  h.begin(memory.budget[1]);
  h.trainer_queries("second stage");
  h.section_queries("second stage");
  correct_spread(53);
  h.section_queries("after more corrections");
  h.end();

  // A file changed between the stages is read afresh.
  std::string changed = h.model().data;
  if (h.model().count() > 0) {
    float cost = 7e6f;
    std::memcpy(&changed[(h.model().count() / 2) * kRecordSize + 24], &cost, sizeof cost);
  }
  changed += "Q";
  h.replace_file(changed);
  h.begin(memory.budget[2]);
  h.section_queries("the file changed");
  h.trainer_queries("the file changed");
  h.end();
}

INSTANTIATE_TEST_SUITE_P(Sizes, Search,
                         ::testing::Combine(::testing::Values(0, 1, 16, 17, 33, 1000), ::testing::Bool(),
                                            ::testing::ValuesIn(kMemory)),
                         [](const auto& info) {
                           return std::to_string(std::get<0>(info.param)) + "_records_" +
                                  (std::get<1>(info.param) ? "and_a_piece_" : "") + std::get<2>(info.param).name;
                         });

// Memory short of the records: the queries of a stage answered in batches,
// by one reading of the file each, as the scan for each query answers them:
// every kind of query, repeated names, names of all ten bytes and longer
// than a field, corrections seen by the later queries of their batch and by
// the batches after it; with room for every row, and with none (every
// query but the first of a reading then waits for the next one).
TEST(SearchInBatches, AnswersAsTheScanDoes) {
  const float changes[] = {1e7f, -1.0f, 2e6f, 0.0f, NAN, 300.0f, -0.0f, INFINITY, -INFINITY, 6e6f};
  // The allocations of a batch with no room for rows: the batch and its
  // four arrays.
  constexpr long kNoRows = 5;
  for (std::size_t count : {0, 1, 17, 1000}) {
    for (bool piece : {false, true}) {
      for (long budget : {-1L, kNoRows}) {
        SCOPED_TRACE(std::to_string(count) + " records" + (piece ? " and a piece" : "") +
                     (budget < 0 ? "" : ", no room for rows"));
        std::string bytes = make_records(count, static_cast<unsigned>(count) + 3);
        if (piece) bytes += "XYZ";
        Harness h(bytes);
        h.begin_short(budget);
        std::vector<std::pair<const char*, float>> searches, lookups;
        for (float bound : kBounds)
          for (const char* name : Harness::query_names()) searches.emplace_back(name, bound);
        std::size_t c = 0;
        for (int round = 0; round < 2; ++round)
          for (const char* name : Harness::query_names()) lookups.emplace_back(name, changes[c++ % 10]);
        h.at_least_batch(searches);
        h.first_batch(&Record::trainer, lookups, false);
        h.first_batch(&Record::section, lookups, true);
        h.at_least_batch(searches);  // the corrections read back from the file
        h.first_batch(&Record::section, lookups, true);
        if (budget < 0) EXPECT_EQ(h.readings(), 5u) << "a reading per batch";
        h.end();
      }
    }
  }
}

// The query stages prepared while the file is listed answer as the scan
// does: with memory to spare, with memory short of some of it (what is
// missing is read or built at the first query), with only some of it
// wanted, for a file of more parts than the pool has threads, and for a
// file that changed after it was listed.
TEST(SearchPrepared, AnswersAsTheScanDoes) {
  struct Case {
    const char* name;
    std::size_t records;
    long budget;
    bool changed;
    RecordSearch::Wanted wanted;
    bool one_section = false;  // every record in "Box": a chain long enough for its blocks at once
  };
  const Case cases[] = {
      {"enough memory", 3000, -1, false, {}},
      {"no memory", 3000, 0, false, {}},
      {"memory for the records only", 3000, 4, false, {}},
      {"the sections only", 3000, -1, false, {false, true, false}},
      {"nothing wanted", 3000, -1, false, {false, false, false}},
      {"many parts", 120000, -1, false, {}},
      {"the file changed", 3000, -1, true, {}},
      {"one section", 70000, -1, false, {}, true},
  };
  for (unsigned threads : {1u, 2u, 0u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads");
      std::string bytes = make_records(c.records, 5);
      if (c.one_section)
        for (std::size_t k = 0; k < c.records; ++k) std::memcpy(&bytes[k * kRecordSize], "Box", 4);
      Harness h(bytes + "XY", threads);
      h.prepare(c.budget, c.wanted);
      if (c.changed) {
        std::string bytes = h.model().data;
        bytes[1500 * kRecordSize + 24] ^= 1;
        h.replace_file(bytes);
      }
      h.begin(-1);
      h.trainer_queries("prepared");
      h.section_queries("prepared");
      h.end();
      h.begin(-1);
      h.section_queries("the stage after");
      h.end();
    }
  }
}

// A stage answers from what was read before only while the file holds it
// byte for byte: any change, in a record, in the trailing piece or in the
// length, even far beyond the first piece compared, is seen; with the file
// read and compared in parts on one thread, on fewer threads than parts,
// and on every core.
TEST(SearchAcrossStages, AnswersFromTheFileAsItIsNow) {
  struct Case {
    const char* name;
    std::size_t records;
    const char* piece;
    std::function<void(std::string&)> change;
  };
  const Case cases[] = {
      {"unchanged", 1000, "", [](std::string&) {}},
      {"unchanged, longer than the read buffer", 150000, "", [](std::string&) {}},
      {"first byte", 1000, "", [](std::string& b) { b[0] ^= 1; }},
      {"a cost", 1000, "", [](std::string& b) { b[500 * 30 + 25] ^= 1; }},
      {"a byte behind a name's NUL", 1000, "", [](std::string& b) { b[700 * 30 + 9] ^= 1; }},
      {"last byte of a long file", 150000, "", [](std::string& b) { b.back() ^= 1; }},
      {"the trailing piece", 1000, "XY", [](std::string& b) { b.back() ^= 1; }},
      {"a byte longer", 1000, "", [](std::string& b) { b += 'x'; }},
      {"a byte shorter", 1000, "", [](std::string& b) { b.pop_back(); }},
      {"a record longer", 1000, "", [](std::string& b) { b += b.substr(0, 30); }},
      {"empty", 1000, "", [](std::string& b) { b.clear(); }},
  };
  for (unsigned threads : {1u, 2u, 0u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads");
      Harness h(make_records(c.records, 11) + c.piece, threads);
      h.begin(-1);
      h.each_at_least("", 0.0f);
      h.first(&Record::section, "Nobody");
      h.end();
      std::string bytes = h.model().data;
      c.change(bytes);
      h.replace_file(bytes);
      h.begin(-1);
      h.each_at_least("", 0.0f);  // every record, each seen in the buffer
      h.first(&Record::section, "Nobody");  // the buffer read to the end: the piece
      h.each_at_least("Box", 100.0f);
      h.first(&Record::trainer, "Run");
      h.end();
    }
  }
}

}  // namespace
