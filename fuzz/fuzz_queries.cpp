// The query loops over arbitrary query files against a small fixed data file.
// Each must write the report that a plain scan of the data file per query
// gives and leave the record buffer as that scan leaves it; the searches must
// leave the data file as it was; the correction must keep the data file's
// length, change only cost bytes, and store exactly the costs read, each in
// the first record of its section. And the search on its own, over arbitrary
// records and calls, with memory running short at any point, against the
// same scan.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "../tests/support/failing_new.h"
#include "model.h"
#include "platform/cp866.h"
#include "scratch.h"
#include "queries.h"
#include "number_text.h"
#include "run_files.h"
#include "run_state.h"
#include "report.h"
#include "search.h"

using namespace l7;

namespace {

Record rec(const char* name, const char* trainer, float delay, float cost, std::int16_t count) {
  Record r;
  std::memset(&r, 0x5A, sizeof r);  // bytes behind the names that no reader may look at
  std::strncpy(r.section, name, sizeof r.section);
  std::strncpy(r.trainer, trainer, sizeof r.trainer);
  r.duration = delay;
  r.lesson_cost = cost;
  r.sportsmen = count;
  return r;
}

std::string fixed_data(bool trailing_piece) {
  static constexpr auto kSwim = cp866("Плавание");
  static constexpr auto kIvanov = cp866("Иванов");
  const Record recs[] = {
      rec(kSwim.c_str(), kIvanov.c_str(), 1.5f, 200.0f, 12),
      rec("a", "b", 2.0f, 150.5f, 8),
      rec("box", "a", 1.0f, 99.99f, 3),
      rec("a", "c", 0.5f, 0.0f, -1),
      rec("abcdefghij", "klmnopqrst", 3.0f, 1e30f, 7),  // names without a NUL
      rec("box", "b", 1.0f, std::nanf(""), 2),          // a cost no bound is met by
  };
  std::string d(reinterpret_cast<const char*>(recs), sizeof recs);
  if (trailing_piece) d += "a\0xyz12";  // a foreign file's piece shorter than a record
  return d;
}

// The query stages as their rules describe them, one plain scan of the data
// file per query (model::Records), writing the report they must give to
// "want.txt" through the report stream (the rows through write_row(), from
// the scan's record buffer). The scan's data is the data file as it must be
// afterwards, and its buffer what the record buffer must hold at the end.
void row(const model::Records& r) {
  std::memcpy(&run.record, r.buffer, kRecordSize);
  write_row(run.report, run.record);
}

void text(const char* s) { run.report.write(s, std::strlen(s)); }
void number(float v) {
  char num[32];
  run.report.write(num, float_text(v, num));
}

void trainer_reference(const std::string& file, model::Records& r) {
  model::Input m(model::text_mode(file));
  text(cp866("\n           Поиск по ФИО Тренера\n\n").c_str());
  while (m.next_byte() != -1) {
    char name[10];
    m.field(name, 10);
    model::trim(name);
    text(cp866("\nИщем тренера - \"").c_str());
    text(name);
    text("\"\n");
    if (name[0] == '\0') {
      text(cp866("[ НЕТ ДАННЫХ ДЛЯ ПОИСКА ]\n").c_str());
      continue;
    }
    if (r.first(model::Records::kTrainer, name) >= 0) {
      row(r);
    } else {
      text(cp866("[ Запись с тренером ").c_str());
      text(name);
      text(cp866(" не найдена \n").c_str());
    }
  }
}

void section_reference(const std::string& file, model::Records& r) {
  model::Input m(model::text_mode(file));
  text(cp866("\n\nПоиск по названию секции и по стоимости тренировки\n").c_str());
  float bound = 0.0f;
  while (m.next_byte() != -1) {
    char section[10], rest[80];
    m.field(section, 10);
    model::trim(section);
    m.read_float(bound);
    m.field(rest, 80);
    text(cp866("\nИщем в секции - \"").c_str());
    text(section);
    text(cp866("\" тренировки стоимостью >= $").c_str());
    number(bound);
    text("\n");
    if (section[0] == '\0' && bound == 0.0f) {
      text(cp866("[Отсутствуют данные для поиска!]\n").c_str());
      continue;
    }
    long long k = 0;
    r.each_at_least(section, bound, [&](std::size_t) {
      row(r);
      ++k;
    });
    if (k == 0) text(cp866("[Ничего не найдено!]\n").c_str());
  }
}

void correction_reference(const std::string& file, model::Records& r) {
  model::Input m(model::text_mode(file));
  text(cp866("\n\n\t\tКоррекция файла\n\n").c_str());
  float cost = 0.0f;
  while (m.next_byte() != -1) {
    char name[10], rest[80];
    m.field(name, 10);
    model::trim(name);
    m.read_float(cost);
    bool read = m.good();
    m.field(rest, 80);
    if (name[0] == '\0') {
      text(cp866("\nНет данных для поиска корректируемой \t\t\tструкруты\n\n").c_str());
      continue;
    }
    if (!read) continue;
    long k = r.first(model::Records::kSection, name);
    if (k >= 0) {
      row(r);
      r.set_cost(static_cast<std::size_t>(k), cost);
      row(r);
    } else {
      text(cp866("[Секция ").c_str());
      text(name);
      text(cp866(" не найдена!]").c_str());
      run.report.write("\n", 1);
      run.report.flush();
    }
  }
}

// The search on its own against the scan: records of a few names (some of
// all ten bytes) and costs, a trailing piece, then lookups, searches by
// section and cost, corrections and new stages, each stage with memory for
// a drawn number of the search's allocations and the file sometimes changed
// before it. Every answer, the record buffer after every call and the file
// must be the scan's.
void search_against_model(FuzzedDataProvider& fdp) {
  static const char* const kNames[] = {"", "a", "box", "abcdefghi", "abcdefghij"};
  static const float kCosts[] = {0.0f, -0.0f, -5.0f, 99.99f, 100.0f, 1e30f, INFINITY, -INFINITY, NAN};
  auto name = [&]() -> std::string {
    if (fdp.ConsumeBool()) return kNames[fdp.ConsumeIntegralInRange<std::size_t>(0, 4)];
    return fdp.ConsumeRandomLengthString(10);
  };
  auto cost = [&]() -> float {
    if (fdp.ConsumeBool()) return kCosts[fdp.ConsumeIntegralInRange<std::size_t>(0, 8)];
    std::uint32_t bits = fdp.ConsumeIntegral<std::uint32_t>();
    float c;
    std::memcpy(&c, &bits, sizeof c);
    return c;
  };
  auto field = [&]() { return fdp.ConsumeBool() ? std::pair{&Record::trainer, model::Records::kTrainer}
                                                : std::pair{&Record::section, model::Records::kSection}; };

  model::Records m;
  std::size_t count = fdp.ConsumeIntegralInRange<std::size_t>(0, 150);
  for (std::size_t k = 0; k < count; ++k) {
    Record r;
    std::memset(&r, 0x5A, sizeof r);  // the bytes behind the names go back unchanged
    std::string section = name(), trainer = name();
    std::strncpy(r.section, section.c_str(), sizeof r.section);
    std::strncpy(r.trainer, trainer.c_str(), sizeof r.trainer);
    r.lesson_cost = cost();
    m.data.append(reinterpret_cast<const char*>(&r), sizeof r);
  }
  m.data += fdp.ConsumeBytesAsString(fdp.ConsumeIntegralInRange<std::size_t>(0, kRecordSize - 1));
  scratch::write_file("binary.bin", m.data.data(), m.data.size());

  RecordFile file(kRecordSize);
  L7_CHECK(file.open("binary.bin", RecordFile::Update, false, end_by_read_failure) == 0, "the data file did not open");
  RecordSearch search(run.pool);
  Record buffer;
  std::memset(&buffer, 0, sizeof buffer);
  std::vector<std::pair<std::uint32_t, Record>> got;
  got.reserve(count + 1);  // the visits allocate nothing while counted
  l7test::set_allocation_budget(-1);
  search.begin(file, buffer);
  auto first = [&](NameField f, std::size_t offset, const std::string& n) {
    std::uint32_t hit;
    {
      l7test::AllocationsCounted counted;
      hit = search.first(f, n.c_str());
    }
    long want = m.first(offset, n.c_str());
    L7_CHECK(hit == (want < 0 ? RecordSearch::kNone : static_cast<std::uint32_t>(want)), "another first record than the scan's");
    return hit;
  };
  for (int op = 0; op < 64 && fdp.remaining_bytes() > 0; ++op) {
    switch (fdp.ConsumeIntegralInRange<int>(0, 4)) {
      case 0: {
        auto [f, offset] = field();
        first(f, offset, name());
        break;
      }
      case 1: {
        std::string section = name();
        float bound = cost();
        got.clear();
        {
          l7test::AllocationsCounted counted;
          search.each_at_least(section.c_str(), bound, [&](std::uint32_t i) { got.emplace_back(i, buffer); });
        }
        std::size_t seen = 0;
        m.each_at_least(section.c_str(), bound, [&](std::size_t k) {
          L7_CHECK(seen < got.size() && got[seen].first == k, "other records than the scan's at a cost");
          L7_CHECK(std::memcmp(&got[seen].second, m.buffer, kRecordSize) == 0, "a record not in the buffer at its visit");
          ++seen;
        });
        L7_CHECK(seen == got.size(), "more records than the scan's at a cost");
        break;
      }
      case 2: {
        auto [f, offset] = field();
        std::uint32_t hit = first(f, offset, name());
        float c = cost();
        if (hit == RecordSearch::kNone) break;
        {
          l7test::AllocationsCounted counted;
          search.set_cost(hit, c);
        }
        m.set_cost(hit, c);
        break;
      }
      case 3: {  // a record put into the buffer as a query would, whatever the last call read
        if (m.count() == 0) break;
        std::size_t k = fdp.ConsumeIntegralInRange<std::size_t>(0, m.count() - 1);
        float c = cost();
        std::memcpy(&buffer, m.at(k), kRecordSize);
        std::memcpy(m.buffer, m.at(k), kRecordSize);
        {
          l7test::AllocationsCounted counted;
          search.set_cost(static_cast<std::uint32_t>(k), c);
        }
        m.set_cost(k, c);
        break;
      }
      case 4: {
        search.end();
        if (fdp.ConsumeBool()) {  // another program changes the file between the stages
          std::size_t at = fdp.ConsumeIntegralInRange<std::size_t>(0, m.data.size());
          if (at == m.data.size())
            m.data.push_back('+');
          else
            m.data[at] = static_cast<char>(m.data[at] ^ 1);
          scratch::write_file("binary.bin", m.data.data(), m.data.size());
        }
        l7test::set_allocation_budget(fdp.ConsumeIntegralInRange<long>(-1, 12));
        search.begin(file, buffer);
        break;
      }
    }
    L7_CHECK(std::memcmp(&buffer, m.buffer, kRecordSize) == 0, "the record buffer differs from the scan's");
  }
  search.end();
  l7test::set_allocation_budget(-1);
  file.close();
  L7_CHECK(scratch::read_file("binary.bin") == m.data, "the data file differs from the scan's");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  scratch::enter();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider fdp(data, size);
  int stage = fdp.ConsumeIntegralInRange<int>(0, 3);
  if (stage == 3) {
    search_against_model(fdp);
    return 0;
  }
  bool debug = fdp.ConsumeBool();
  std::string base = fixed_data(fdp.ConsumeBool());
  std::string file = fdp.ConsumeRemainingBytesAsString();
  static const char* const kFiles[] = {"find01.dat", "find02.dat", "doedit.dat"};
  scratch::write_file(kFiles[stage], file.data(), file.size());
  scratch::write_file("binary.bin", base.data(), base.size());

  // What the stage must give, worked out first on a copy of the data.
  model::Records ref;
  ref.data = base;
  std::memset(&run.record, 0, sizeof run.record);
  L7_CHECK(run.report.open("want.txt", nullptr, false) == 0 && run.report.truncate(), "the model's report did not open");
  if (stage == 0) trainer_reference(file, ref);
  if (stage == 1) section_reference(file, ref);
  if (stage == 2) correction_reference(file, ref);
  run.report.close();

  std::memset(&run.record, 0, sizeof run.record);
  L7_CHECK(run.report.open("l7_out.txt", nullptr, false) == 0 && run.report.truncate(), "the report did not open");
  if (stage == 0) find_by_trainer(debug);
  if (stage == 1) find_by_section_and_cost(debug);
  if (stage == 2) correct_costs(debug);
  L7_CHECK(!run.input.is_open() && !run.data_file.is_open(), "the stage left a file open");
  run.report.close();
  L7_CHECK(!run.report.write_failed(), "the report could not be written");

  std::string after = scratch::read_file("binary.bin");
  if (stage != 2) {
    L7_CHECK(after == base, "a search changed the data file");
  } else {
    L7_CHECK(after.size() == base.size(), "the correction changed the data file's length");
    for (std::size_t i = 0; i < base.size(); ++i) {
      bool cost_byte = i + kRecordSize <= base.size() && i % kRecordSize >= 24 && i % kRecordSize < 28;
      if (!cost_byte) L7_CHECK(after[i] == base[i], "the correction changed a byte that is no cost");
    }
    L7_CHECK(after == ref.data, "the correction stored other costs than were read");
  }
  L7_CHECK(scratch::read_file("l7_out.txt") == scratch::read_file("want.txt"),
           "the report differs from the one the rules give");
  L7_CHECK(std::memcmp(&run.record, ref.buffer, kRecordSize) == 0, "the record buffer holds another record than the scan leaves");
  return 0;
}
