#include "stages.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "platform/cp866.h"
#include "prnbrdr.h"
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

// The query stages' working memory, kept from one stage to the next so that
// it is mapped once per run; every stage fills it afresh.
struct Scratch {
  std::unique_ptr<stud[]> recs;  // not cleared: every record is read over it
  std::size_t capacity = 0;      // records
  std::vector<std::uint32_t> heads, next;  // the name index's chains
  std::vector<float> cost_max;             // the search by cost's tree of maxima
};
Scratch& scratch() {
  static Scratch s;
  return s;
}

// What one pass over the data file tells the query stages: its whole records
// in file order and the trailing piece shorter than a record, if any. Nothing
// but the stage itself changes the file while the stage runs, so the queries
// are answered from here, and the correction keeps it in step with the file.
struct DataFile {
  stud* recs = nullptr;
  std::size_t count = 0;
  unsigned char tail[z];
  std::size_t tail_len = 0;
  bool loaded = false;

  // Reads the rest of `s`, which stands at the start of the file.
  void load(FileStream& s) {
    Scratch& m = scratch();
    std::int64_t size = s.file_size();
    std::size_t want = (size > 0 ? static_cast<std::size_t>(size) / z : 0) + 1;
    count = 0;
    tail_len = 0;
    for (;;) {
      if (m.capacity < want) {
        std::unique_ptr<stud[]> more(new stud[want]);
        if (count) std::memcpy(more.get(), m.recs.get(), count * sizeof(stud));
        m.recs = std::move(more);
        m.capacity = want;
      }
      recs = m.recs.get();
      // One transfer for all that is left room for; a file that is longer
      // than it said gets more room and the next transfer.
      std::size_t room = (m.capacity - count) * z;
      std::size_t got = s.read_bytes(recs + count, room);
      count += got / z;
      tail_len = got % z;
      if (tail_len) std::memcpy(tail, reinterpret_cast<unsigned char*>(recs + count), tail_len);
      if (got < room) break;
      want = m.capacity * 2;
    }
    s.clear_end_and_failed();  // the stream stays usable, as after a scan that ended at a hit
    loaded = true;
  }

  // Leaves in st what a scan through every record to the end leaves there:
  // the last whole record, its front overwritten by the trailing piece.
  void scan_to_end() const {
    if (count) st = recs[count - 1];
    if (tail_len) std::memcpy(&st, tail, tail_len);
  }
};

// An index from a name field (the section or the trainer) to the records
// that hold it, in file order: a table of chain heads, one for every two
// records, chosen by a hash of the name, and for every record the next record
// of its chain. A chain runs in file order and holds the records of every
// name that falls on its head, so a lookup compares the names it meets. Its
// memory is 6 bytes a record, built in one pass without sorting.
class NameIndex {
 public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  NameIndex(const DataFile& data, std::size_t offset)
      : recs_(data.recs), offset_(offset), heads_(scratch().heads), next_(scratch().next) {
    const std::size_t n = data.count;
    buckets_ = n / 2 + 1;
    heads_.assign(buckets_, kNone);
    next_.resize(n);
    // From the last record back, so that each chain comes out in file order.
    // The heads are met in no order, so each is asked for from memory some
    // records ahead of its use, and many such waits overlap.
    constexpr std::size_t kAhead = 16;
    std::size_t ahead[kAhead];
    for (std::size_t t = 0; t < n + kAhead; ++t) {  // t counts records from the last
      if (t >= kAhead) {
        std::uint32_t i = static_cast<std::uint32_t>(n - 1 - (t - kAhead));
        std::uint32_t& head = heads_[ahead[t % kAhead]];
        next_[i] = head;
        head = i;
      }
      if (t < n) {
        const char* f = field(static_cast<std::uint32_t>(n - 1 - t));
        std::size_t b = bucket(hash(f, length(f)));
        __builtin_prefetch(&heads_[b], 1);
        ahead[t % kAhead] = b;
      }
    }
  }

  // Calls visit(record number) for every record holding `name`, in file
  // order, until visit returns false.
  template <class Visit>
  void each(const char* name, Visit visit) const {
    std::size_t len = std::strlen(name);
    if (len > kField) return;
    for (std::uint32_t i = heads_[bucket(hash(name, len))]; i != kNone; i = next_[i]) {
      const char* f = field(i);
      if (length(f) == len && std::memcmp(f, name, len) == 0 && !visit(i)) return;
    }
  }

  std::uint32_t first(const char* name) const {
    std::uint32_t found = kNone;
    each(name, [&](std::uint32_t i) {
      found = i;
      return false;
    });
    return found;
  }

 private:
  static constexpr std::size_t kField = 10;

  const char* field(std::uint32_t i) const { return reinterpret_cast<const char*>(&recs_[i]) + offset_; }
  static std::size_t length(const char* f) {  // field_len() of a name field
    std::size_t n = 0;
    while (n < kField && f[n]) ++n;
    return n;
  }
  // A hash of the name's bytes up to its NUL; the bytes behind it do not count.
  static std::uint32_t hash(const char* text, std::size_t len) {
    std::uint64_t a = 0, b = 0;
    std::memcpy(&a, text, len < 8 ? len : 8);
    if (len > 8) std::memcpy(&b, text + 8, len - 8);
    std::uint64_t x = a * 0x9E3779B97F4A7C15ull ^ (b + len) * 0xC2B2AE3D27D4EB4Full;
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    return static_cast<std::uint32_t>(x >> 32);
  }
  std::size_t bucket(std::uint32_t h) const {  // h scaled to 0..buckets_-1
    return static_cast<std::size_t>((static_cast<std::uint64_t>(h) * buckets_) >> 32);
  }

  const stud* recs_;
  std::size_t offset_;
  std::vector<std::uint32_t>& heads_;
  std::vector<std::uint32_t>& next_;
  std::size_t buckets_;
};

// The search by cost alone: the records in blocks of 16 in file order, and
// over them a tree of the highest cost in every block, every two blocks,
// every four and so on, half a byte a record. A search walks down only into
// the parts whose highest cost reaches the bound, left to right, so it meets
// the matching records in file order, at a cost that grows with the rows it
// writes (a few tree steps for each), not with the records.
class CostTree {
 public:
  explicit CostTree(const DataFile& data) : data_(data), max_(scratch().cost_max) {
    std::size_t n = (data.count + kBlock - 1) / kBlock;
    std::size_t total = 0;
    for (std::size_t w = n; w > 0; w = w > 1 ? (w + 1) / 2 : 0) {
      levels_.push_back({total, w});
      total += w;
    }
    max_.resize(total);
    // A NaN cost never raises a maximum, as it matches no bound; a part with
    // no number in it keeps -infinity, which no bound read as a number reaches.
    for (std::size_t b = 0; b < n; ++b) {
      float m = -INFINITY;
      std::size_t end = std::min(data.count, (b + 1) * kBlock);
      for (std::size_t i = b * kBlock; i < end; ++i)
        if (data.recs[i].cost_ts > m) m = data.recs[i].cost_ts;
      max_[b] = m;
    }
    for (std::size_t l = 1; l < levels_.size(); ++l) {
      const Level& below = levels_[l - 1];
      for (std::size_t j = 0; j < levels_[l].width; ++j) {
        float m = max_[below.at + 2 * j];
        if (2 * j + 1 < below.width && max_[below.at + 2 * j + 1] > m) m = max_[below.at + 2 * j + 1];
        max_[levels_[l].at + j] = m;
      }
    }
  }

  // Calls visit(record number) for every record of cost at least `bound`, in
  // file order.
  template <class Visit>
  void each_at_least(float bound, Visit visit) const {
    if (!levels_.empty()) walk(levels_.size() - 1, 0, bound, visit);
  }

 private:
  static constexpr std::size_t kBlock = 16;
  struct Level {
    std::size_t at, width;  // where in max_, how many parts
  };

  template <class Visit>
  void walk(std::size_t level, std::size_t j, float bound, Visit& visit) const {
    if (!(max_[levels_[level].at + j] >= bound)) return;
    if (level == 0) {
      std::size_t end = std::min(data_.count, (j + 1) * kBlock);
      for (std::size_t i = j * kBlock; i < end; ++i)
        if (data_.recs[i].cost_ts >= bound) visit(static_cast<std::uint32_t>(i));
      return;
    }
    walk(level - 1, 2 * j, bound, visit);
    if (2 * j + 1 < levels_[level - 1].width) walk(level - 1, 2 * j + 1, bound, visit);
  }

  const DataFile& data_;
  std::vector<float>& max_;
  std::vector<Level> levels_;
};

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
    bool found = hit != NameIndex::kNone;
    if (found) {
      st = data.recs[hit];
      p();
    } else {
      data.scan_to_end();  // a trailing piece shorter than a record is not compared
    }
    if (!found) {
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
