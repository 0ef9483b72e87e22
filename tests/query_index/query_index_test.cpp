// The query index against a plain scan of the same records: every lookup by
// name, every search by cost, on sizes around the cost tree's blocks, with
// two indexes alive at once.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "query_index.h"
#include "support/test_support.h"

using namespace l7;

using l7test::TempDir;
using l7test::read_file;
using l7test::write_file;

namespace {

const char* const kNames[] = {"", "A", "Box", "Swim", "ABCDEFGHI", "Chess", "Run"};
const float kBounds[] = {-INFINITY, -5.0f, -0.0f, 0.5f, 99.99f, 100.0f, 249.75f, 1e6f, 5e6f, INFINITY, NAN};

// `count` records with names from a few, some repeated, and costs among
// them the special ones: negative, zero, equal, NaN, infinite.
std::vector<Record> make_records(std::size_t count, unsigned seed) {
  std::mt19937 rng(seed);
  const float costs[] = {0.0f, -0.0f, -5.0f, 1.0f, 99.99f, 100.0f, 1e6f, NAN, INFINITY, -INFINITY};
  std::vector<Record> out(count);
  for (Record& r : out) {
    std::memset(&r, 0, sizeof r);
    std::strcpy(r.section, kNames[rng() % 7]);
    std::strcpy(r.trainer, kNames[rng() % 7]);
    r.lesson_cost = rng() % 3 == 0 ? costs[rng() % 10] : static_cast<float>(rng() % 1000) / 4.0f;
  }
  // A name field filling all ten bytes, with no terminator.
  if (count > 3) std::memcpy(out[3].section, "0123456789", 10);
  return out;
}

LoadedRecords load(const std::vector<Record>& recs, const TempDir& dir, const std::string& tail = "") {
  std::string bytes(reinterpret_cast<const char*>(recs.data()), recs.size() * sizeof(Record));
  write_file(dir.file("binary.bin"), bytes + tail);
  FileStream s;
  s.open(dir.file("binary.bin").c_str(), FileStream::BinaryRead);
  LoadedRecords loaded;
  loaded.load(s);
  EXPECT_TRUE(s.good()) << "the stream stays usable after the load";
  return loaded;
}

std::vector<std::uint32_t> scan_names(const std::vector<Record>& recs, NameField field, const char* name) {
  std::vector<std::uint32_t> hits;
  for (std::uint32_t i = 0; i < recs.size(); ++i) {
    const char* f = recs[i].*field;
    std::size_t n = name_length(f);
    if (n == std::strlen(name) && std::memcmp(f, name, n) == 0) hits.push_back(i);
  }
  return hits;
}

std::vector<std::uint32_t> scan_costs(const std::vector<Record>& recs, float bound) {
  std::vector<std::uint32_t> hits;
  for (std::uint32_t i = 0; i < recs.size(); ++i)
    if (recs[i].lesson_cost >= bound) hits.push_back(i);
  return hits;
}

class QueryIndex : public ::testing::TestWithParam<std::size_t> {};

TEST_P(QueryIndex, AnswersAsAPlainScanDoes) {
  TempDir dir;
  const std::vector<Record> recs = make_records(GetParam(), static_cast<unsigned>(GetParam()));
  LoadedRecords loaded = load(recs, dir);
  ASSERT_EQ(loaded.count(), recs.size());
  // Both indexes and the tree alive at once, as in one stage after another.
  NameIndex sections(loaded, &Record::section);
  NameIndex trainers(loaded, &Record::trainer);
  CostTree costs(loaded);

  std::vector<const char*> names(std::begin(kNames), std::end(kNames));
  names.push_back("0123456789");
  names.push_back("Nobody");
  for (const char* name : names) {
    SCOPED_TRACE(std::string("name \"") + name + "\"");
    for (auto [index, field] : {std::pair{&sections, &Record::section}, std::pair{&trainers, &Record::trainer}}) {
      std::vector<std::uint32_t> want = scan_names(recs, field, name), got;
      index->each(name, [&](std::uint32_t i) {
        got.push_back(i);
        return true;
      });
      EXPECT_EQ(got, want);
      EXPECT_EQ(index->first(name), want.empty() ? NameIndex::kNone : want.front());
    }
  }
  for (float bound : kBounds) {
    SCOPED_TRACE("bound " + std::to_string(bound));
    std::vector<std::uint32_t> got;
    costs.each_at_least(bound, [&](std::uint32_t i) { got.push_back(i); });
    EXPECT_EQ(got, scan_costs(recs, bound));
  }
}

// A section by name and lowest cost: the first search of a long chain walks
// it and gives it its blocks, the later ones walk the blocks; corrections
// then raise and lower costs under them, as the correction does after the
// search.
TEST_P(QueryIndex, ASectionByCostAnswersAsAPlainScanDoes) {
  TempDir dir;
  std::vector<Record> recs = make_records(GetParam(), static_cast<unsigned>(GetParam()) + 1);
  LoadedRecords loaded = load(recs, dir);
  NameIndex sections(loaded, &Record::section);
  auto check = [&](const char* when) {
    for (const char* name : kNames) {
      for (float bound : kBounds) {
        SCOPED_TRACE(std::string(when) + ", section \"" + name + "\", bound " + std::to_string(bound));
        std::vector<std::uint32_t> want, got;
        for (std::uint32_t i : scan_names(recs, &Record::section, name))
          if (recs[i].lesson_cost >= bound) want.push_back(i);
        sections.each_at_least(name, bound, [&](std::uint32_t i) { got.push_back(i); });
        EXPECT_EQ(got, want);
      }
    }
  };
  check("first search");
  check("again");
  std::mt19937 rng(5);
  const float changes[] = {1e7f, 2e6f, -1.0f, 0.0f, NAN, 300.0f};
  for (std::size_t k = 0; k < recs.size() / 10; ++k) {
    std::uint32_t i = static_cast<std::uint32_t>(rng() % recs.size());
    float cost = changes[k % 6];
    recs[i].lesson_cost = cost;
    loaded[i].lesson_cost = cost;
    sections.cost_changed(i, cost);
  }
  check("after corrections");
}

INSTANTIATE_TEST_SUITE_P(Sizes, QueryIndex, ::testing::Values(0, 1, 16, 17, 33, 1000, 5000),
                         [](const auto& info) { return std::to_string(info.param) + "_records"; });

TEST(LoadedRecords, TheTrailingPieceLandsInFrontOfTheLastRecord) {
  TempDir dir;
  const std::vector<Record> recs = make_records(5, 7);
  LoadedRecords loaded = load(recs, dir, "XYZ");
  EXPECT_EQ(loaded.count(), 5u);
  Record buffer{};
  loaded.scan_to_end(buffer);
  Record want = recs.back();
  std::memcpy(&want, "XYZ", 3);
  EXPECT_EQ(std::memcmp(&buffer, &want, sizeof want), 0);
}

// The correction takes the search's records only while the file holds them
// byte for byte: any change, in a record, in the trailing piece, or in the
// length, even far beyond the first piece read, is seen.
TEST(LoadedRecords, MatchesOnlyTheSameBytes) {
  struct Case {
    const char* name;
    std::size_t records;
    std::function<void(std::string&)> change;
    bool same;
  };
  const Case cases[] = {
      {"unchanged", 1000, [](std::string&) {}, true},
      {"unchanged, more than a piece", 150000, [](std::string&) {}, true},
      {"first byte", 1000, [](std::string& b) { b[0] ^= 1; }, false},
      {"a cost", 1000, [](std::string& b) { b[500 * 30 + 25] ^= 1; }, false},
      {"last byte of a long file", 150000, [](std::string& b) { b.back() ^= 1; }, false},
      {"the trailing piece", 1000, [](std::string& b) { b[b.size() - 1] ^= 1; }, false},
      {"a byte longer", 1000, [](std::string& b) { b += 'x'; }, false},
      {"a byte shorter", 1000, [](std::string& b) { b.pop_back(); }, false},
      {"empty", 1000, [](std::string& b) { b.clear(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::vector<Record> recs = make_records(c.records, 11);
    LoadedRecords loaded = load(recs, dir, std::string(c.name) == "the trailing piece" ? "XY" : "");
    std::string bytes = read_file(dir.file("binary.bin"));
    c.change(bytes);
    write_file(dir.file("binary.bin"), bytes);
    FileStream s;
    s.open(dir.file("binary.bin").c_str(), FileStream::BinaryRead);
    EXPECT_EQ(loaded.matches(s), c.same);
    EXPECT_TRUE(s.good()) << "the stream stays usable";
  }
}

TEST(LoadedRecords, AFileLongerThanTheReadBuffer) {
  TempDir dir;
  const std::vector<Record> recs = make_records(150000, 3);  // 4,500,000 bytes, more than 4 MiB
  LoadedRecords loaded = load(recs, dir);
  ASSERT_EQ(loaded.count(), recs.size());
  EXPECT_EQ(std::memcmp(&loaded[149999], &recs[149999], sizeof(Record)), 0);
}

}  // namespace
