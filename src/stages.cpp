#include "stages.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/console.h"
#include "platform/cp866.h"
#include "prnbrdr.h"
#include "queryindex.h"
#include "store.h"

namespace {

constexpr auto kDataFile = "binary.bin";

// Shows the error box and ends the run.
[[noreturn]] void fail(const char* message, int status) {
  pri(message);
  end_process(status);
}

// A stage that wrote the data file checks, once it closed it, that nothing
// was lost on the way.
void close_data_file() {
  static constexpr auto kWriteError = cp866("Ошибка записи в бинарный файл");
  io.close();
  if (io.write_failed()) fail(kWriteError.c_str(), kExitDataWrite);
}

void echo(const char* text) { out_write(text, std::strlen(text)); }

void put_float(FileStream& s, float v) {
  char num[32];
  put(s, num, float_text(v, num));
}

void put_int(FileStream& s, long long v) {
  char num[32];
  put(s, num, int_text(v, num));
}

}  // namespace

void filter_(char* a, int debug) {
  static constexpr auto kBefore = cp866("Применение фильтра: \"");
  if (debug) {
    echo(kBefore.c_str());
    echo(a);
    echo("\"");
  }
  std::size_t len = std::strlen(a);
  std::size_t i = 0;
  while (i < len && (a[i] == ' ' || a[i] == '\t')) ++i;
  std::size_t j = len;
  while (j > i && (a[j - 1] == ' ' || a[j - 1] == '\t' || a[j - 1] == '\n')) --j;
  // Now a[i..j) is the text; moving it forward in increasing order reads
  // every byte before it can be overwritten.
  if (i == j) {
    a[0] = '\0';
  } else {
    if (i > 0)
      for (std::size_t k = i; k < j; ++k) a[k - i] = a[k];
    a[j - i] = '\0';
  }
  if (debug) {
    echo(" => \"");
    echo(a);
    echo("\"\n");
  }
}

void wR_f(short dbg) {
  char T[80];
  while (peek(fin) != kEndOfInput) {
    read_field(fin, st.s_name, sizeof st.s_name);
    filter_(st.s_name, dbg);
    read_field(fin, st.FN_trainer, sizeof st.FN_trainer);
    filter_(st.FN_trainer, dbg);
    float delay = st.delay_tr, cost = st.cost_ts;
    std::int16_t count = st.sprtmen_q;
    read_float(fin, delay);
    read_float(fin, cost);
    read_int(fin, count);
    st.delay_tr = delay;
    st.cost_ts = cost;
    st.sprtmen_q = count;
    // A record is stored only when all five items were read; a record made
    // up from the leftovers of an earlier one would corrupt the data file.
    bool complete = fin.good();
    read_field(fin, T, sizeof T);
    if (!complete) continue;  // the next peek ends the loop
    io.write(&st, z);
    p();
  }
  put(fout, header[5]);
  endl_flush(fout);
}

void crat(short dbg) {
  static constexpr auto kTitle = cp866("\n\t\tСоздание файла\n");
  static constexpr auto kNoText = cp866("Ошибка при открытии файла данных");
  static constexpr auto kNoData = cp866("Ошибка открытия бинарного файла дял его создания");
  put(fout, kTitle.c_str());
  fin.open("crat.dat", FileStream::TextRead);
  if (fin.unusable()) fail(kNoText.c_str(), kExitCreateText);
  io.open(kDataFile, FileStream::BinaryWrite);
  if (io.unusable()) fail(kNoData.c_str(), kExitCreateData);
  p_header();
  wR_f(dbg);
  fin.close();
  close_data_file();
}

void read_fs() {
  static constexpr auto kTitle = cp866("\n\t\tЧТЕНИЕ ФАЙЛА\n");
  static constexpr auto kNoData = cp866("Ошибка открытия бинарного файла для чтения");
  static constexpr auto kTotal = cp866("\n\nОбщее количество спортсменов: ");
  static constexpr auto kCount = cp866("\nКолличество структур в файле: ");
  put(fout, kTitle.c_str());
  fin.open(kDataFile, FileStream::BinaryRead);
  if (fin.unusable()) fail(kNoData.c_str(), kExitListData);
  p_header();
  long long n = 0;
  float s = 0.0f;
  while (peek(fin) != kEndOfInput) {
    fin.read_record(&st, z);
    if (!fin.good()) break;  // a trailing piece shorter than a record is no record
    p();
    s = static_cast<float>(static_cast<long double>(s) + st.sprtmen_q);
    ++n;
  }
  put(fout, header[5]);
  put(fout, kTotal.c_str());
  put_float(fout, s);
  put(fout, kCount.c_str());
  put_int(fout, n);
  endl_flush(fout);
  fin.close();
}

void add_() {
  static constexpr auto kTitle = cp866("\n\n\t\tДополнение файла новыми записями\n");
  static constexpr auto kNoText = cp866("Ошибка открытия файла данных для дополнения");
  static constexpr auto kNoData = cp866("Ошибка открытия бинарного файла для дополнения");
  put(fout, kTitle.c_str());
  fin.open("add.dat", FileStream::TextRead);
  if (fin.unusable()) fail(kNoText.c_str(), kExitAddText);
  io.open(kDataFile, FileStream::BinaryAppend);
  if (io.unusable()) fail(kNoData.c_str(), kExitAddData);
  for (int i = 1; i <= 4; ++i) {
    put(fout, header[i]);
    endl_flush(fout);
  }
  wR_f(0);
  fin.close();
  close_data_file();
}

void find01(short dbg) {
  static constexpr auto kNoText = cp866("Ошибка открытия файла данных для поиска 01");
  static constexpr auto kTitle = cp866("\n           Поиск по ФИО Тренера\n\n");
  static constexpr auto kNoData = cp866("Ошибка открытия бинарного файла для поиска 01");
  static constexpr auto kQuery = cp866("\nИщем тренера - \"");
  static constexpr auto kNothing = cp866("[ НЕТ ДАННЫХ ДЛЯ ПОИСКА ]\n");
  static constexpr auto kNotFound = cp866("[ Запись с тренером ");
  static constexpr auto kNotFoundEnd = cp866(" не найдена \n");
  fin.open("find01.dat", FileStream::TextRead);
  if (fin.unusable()) fail(kNoText.c_str(), kExitSearch1Text);
  put(fout, kTitle.c_str());
  io.open(kDataFile, FileStream::BinaryRead);
  if (io.unusable()) fail(kNoData.c_str(), kExitSearch1Data);
  DataFile data;
  std::unique_ptr<NameIndex> trainers;
  char name[20];
  while (peek(fin) != kEndOfInput) {
    read_field(fin, name, 10);
    filter_(name, dbg);
    put(fout, kQuery.c_str());
    put(fout, name);
    put(fout, "\"\n");
    if (name[0] == '\0') {
      put(fout, kNothing.c_str());
      continue;
    }
    io.clear_end_and_failed();
    io.seek(0, FileStream::FromStart);
    // The file is read once, at the first query that searches; every query
    // then looks its trainer up and leaves st as the scan from the first
    // record would: the hit, or after a miss what the end of the file left.
    if (!data.loaded) {
      data.load(io);
      trainers = std::make_unique<NameIndex>(data, offsetof(stud, FN_trainer));
    }
    std::uint32_t hit = trainers->first(name);
    if (hit != NameIndex::kNone) {
      st = data.recs[hit];
      p();
    } else {
      data.scan_to_end();  // a trailing piece shorter than a record is not compared
      put(fout, kNotFound.c_str());
      put(fout, name);
      put(fout, kNotFoundEnd.c_str());
    }
  }
  fin.close();
  io.close();
}

void find02(short dbg) {
  static constexpr auto kNoText = cp866("Ошибка открытия файла данных для поиск 2");
  static constexpr auto kTitle = cp866("\n\nПоиск по названию секции и по стоимости тренировки\n");
  static constexpr auto kNoData = cp866("Ошибка открытия бинарного файла для чтения в поиске 2");
  static constexpr auto kQuery = cp866("\nИщем в секции - \"");
  static constexpr auto kCost = cp866("\" тренировки стоимостью >= $");
  static constexpr auto kNothing = cp866("[Отсутствуют данные для поиска!]\n");
  static constexpr auto kNotFound = cp866("[Ничего не найдено!]\n");
  fin.open("find02.dat", FileStream::TextRead);
  if (fin.unusable()) fail(kNoText.c_str(), kExitSearch2Text);
  put(fout, kTitle.c_str());
  char Section[10];
  char rest[80];
  float TrCost = 0.0f;  // kept from the query before when a cost cannot be read
  DataFile data;
  std::unique_ptr<NameIndex> sections;
  std::unique_ptr<CostTree> by_cost;  // built at the first search by cost alone
  while (peek(fin) != kEndOfInput) {
    read_field(fin, Section, sizeof Section);
    filter_(Section, dbg);
    read_float(fin, TrCost);
    read_field(fin, rest, sizeof rest);
    long long k = 0;
    put(fout, kQuery.c_str());
    put(fout, Section);
    put(fout, kCost.c_str());
    put_float(fout, TrCost);
    put(fout, "\n");
    if (Section[0] == '\0' && TrCost == 0.0f) {
      put(fout, kNothing.c_str());
      continue;
    }
    io.open(kDataFile, FileStream::BinaryRead);
    if (io.unusable()) fail(kNoData.c_str(), kExitSearch2Data);
    // The file is read once, at the first query that searches. A query with
    // a section walks that section's records; a query by cost alone walks
    // the tree of costs to the records of at least that cost, in file order.
    // Either way st ends as the scan through the whole file leaves it.
    if (!data.loaded) {
      data.load(io);
      sections = std::make_unique<NameIndex>(data, offsetof(stud, s_name));
    }
    auto row = [&](std::uint32_t i) {
      st = data.recs[i];
      p();
      ++k;
    };
    if (Section[0] != '\0') {
      sections->each(Section, [&](std::uint32_t i) {
        if (TrCost == 0.0f || data.recs[i].cost_ts >= TrCost) row(i);
        return true;
      });
    } else {  // TrCost is not zero here; a NaN bound matches nothing
      if (!by_cost) by_cost = std::make_unique<CostTree>(data);
      by_cost->each_at_least(TrCost, row);
    }
    data.scan_to_end();
    if (k == 0) put(fout, kNotFound.c_str());
    io.close();
  }
  fin.close();
}

void editor_(short dbg) {
  static constexpr auto kTitle = cp866("\n\n\t\tКоррекция файла\n\n");
  static constexpr auto kNoText = cp866("Ошибка открытия файла данных для коррекции");
  static constexpr auto kNothing = cp866("\nНет данных для поиска корректируемой \t\t\tструкруты\n\n");
  static constexpr auto kNoData = cp866("Ошибка открытия файла для его коррекции");
  static constexpr auto kNotFound = cp866("[Секция ");
  static constexpr auto kNotFoundEnd = cp866(" не найдена!]");
  put(fout, kTitle.c_str());
  fin.open("doedit.dat", FileStream::TextRead);
  if (fin.unusable()) fail(kNoText.c_str(), kExitEditText);
  char name[85];
  char t[80];
  float cost_ts = 0.0f;
  DataFile data;
  std::unique_ptr<NameIndex> sections;
  while (peek(fin) != kEndOfInput) {
    read_field(fin, name, 10);
    filter_(name, dbg);
    read_float(fin, cost_ts);
    // A cost that was not read is never stored.
    bool cost_read = fin.good();
    read_field(fin, t, sizeof t);
    int k = 0;
    if (name[0] == '\0') {
      put(fout, kNothing.c_str());
      continue;
    }
    if (!cost_read) continue;  // the next peek ends the list
    io.open(kDataFile, FileStream::BinaryReadWrite);
    if (io.unusable()) fail(kNoData.c_str(), kExitEditData);
    // The file is read once, at the first query that opens it; the first
    // record of a section never changes, as corrections change costs only.
    // A correction goes to the file in place and to the records read, so
    // later queries see it, and st ends as the scan would leave it.
    if (!data.loaded) {
      data.load(io);
      sections = std::make_unique<NameIndex>(data, offsetof(stud, s_name));
    }
    std::uint32_t hit = sections->first(name);
    if (hit != NameIndex::kNone) {
      st = data.recs[hit];
      p();
      st.cost_ts = cost_ts;
      p();
      io.seek(static_cast<std::int64_t>(hit) * z, FileStream::FromStart);
      io.write(&st, z);
      data.recs[hit] = st;
      k = 1;
    } else {
      data.scan_to_end();
    }
    if (k == 0) {
      put(fout, kNotFound.c_str());
      put(fout, name);
      put(fout, kNotFoundEnd.c_str());
      endl_flush(fout);
    }
    close_data_file();
  }
  fin.close();
}
