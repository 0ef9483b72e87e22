// The query loops over arbitrary query files against a small fixed data file.
// Each must write the report that a plain scan of the data file per query
// gives and leave the record buffer as that scan leaves it; the searches must
// leave the data file as it was; the correction must keep the data file's
// length, change only cost bytes, and store exactly the costs read, each in
// the first record of its section.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "model.h"
#include "platform/cp866.h"
#include "scratch.h"
#include "queries.h"
#include "number_text.h"
#include "run_state.h"
#include "report.h"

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
// file per query, writing the report they must give to "want.txt" through
// the report stream (the rows through write_row, from the record buffer). Each
// returns the data file as it must be afterwards and leaves in `last` what
// the record buffer must hold at the end.
struct Reference {
  std::string data;
  Record last{};

  std::size_t records() const { return data.size() / kRecordSize; }
  const char* at(std::size_t k) const { return data.data() + k * kRecordSize; }
  // What a scan through every record to the end leaves in the buffer.
  void scan_to_end() {
    if (records() > 0) std::memcpy(&last, at(records() - 1), kRecordSize);
    std::size_t tail = data.size() % kRecordSize;
    if (tail) std::memcpy(&last, data.data() + records() * kRecordSize, tail);
  }
  void row(std::size_t k) {
    std::memcpy(&last, at(k), kRecordSize);
    run.record = last;
    write_row(run.report, run.record);
  }
};

void text(const char* s) { run.report.write(s, std::strlen(s)); }
void number(float v) {
  char num[32];
  run.report.write(num, float_text(v, num));
}

void trainer_reference(const std::string& file, Reference& r) {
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
    bool found = false;
    for (std::size_t k = 0; k < r.records() && !found; ++k) {
      std::memcpy(&r.last, r.at(k), kRecordSize);
      if (model::same_name(r.at(k) + 10, name)) {
        r.row(k);
        found = true;
      }
    }
    if (!found) {
      r.scan_to_end();
      text(cp866("[ Запись с тренером ").c_str());
      text(name);
      text(cp866(" не найдена \n").c_str());
    }
  }
}

void section_reference(const std::string& file, Reference& r) {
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
    for (std::size_t i = 0; i < r.records(); ++i) {
      float cost;
      std::memcpy(&cost, r.at(i) + 24, 4);
      if ((section[0] == '\0' || model::same_name(r.at(i), section)) && (bound == 0.0f || cost >= bound)) {
        r.row(i);
        ++k;
      }
    }
    r.scan_to_end();
    if (k == 0) text(cp866("[Ничего не найдено!]\n").c_str());
  }
}

void correction_reference(const std::string& file, Reference& r) {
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
    bool found = false;
    for (std::size_t k = 0; k < r.records() && !found; ++k) {
      if (model::same_name(r.at(k), name)) {
        r.row(k);
        std::memcpy(&r.data[k * kRecordSize + 24], &cost, 4);
        r.row(k);
        found = true;
      }
    }
    if (!found) {
      r.scan_to_end();
      text(cp866("[Секция ").c_str());
      text(name);
      text(cp866(" не найдена!]").c_str());
      run.report.write("\n", 1);
      run.report.flush();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  scratch::enter();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider fdp(data, size);
  int stage = fdp.ConsumeIntegralInRange<int>(0, 2);
  bool debug = fdp.ConsumeBool();
  std::string base = fixed_data(fdp.ConsumeBool());
  std::string file = fdp.ConsumeRemainingBytesAsString();
  static const char* const kFiles[] = {"find01.dat", "find02.dat", "doedit.dat"};
  scratch::write_file(kFiles[stage], file.data(), file.size());
  scratch::write_file("binary.bin", base.data(), base.size());

  // What the stage must give, worked out first on a copy of the data.
  std::memset(&run.record, 0, sizeof run.record);
  Reference ref{base, run.record};
  run.report.open("want.txt", FileStream::TextWrite);
  if (stage == 0) trainer_reference(file, ref);
  if (stage == 1) section_reference(file, ref);
  if (stage == 2) correction_reference(file, ref);
  run.report.close();

  std::memset(&run.record, 0, sizeof run.record);
  run.report.open("l7_out.txt", FileStream::TextWrite);
  L7_CHECK(run.report.good(), "the report did not open");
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
  L7_CHECK(std::memcmp(&run.record, &ref.last, kRecordSize) == 0, "the record buffer holds another record than the scan leaves");
  return 0;
}
