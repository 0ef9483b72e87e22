#include "queries.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "exit_status.h"
#include "input_formats.h"
#include "pass_watch.h"
#include "platform/cp866.h"
#include "platform/terminal.h"
#include "report.h"
#include "row_queue.h"
#include "run_end.h"
#include "run_files.h"
#include "run_state.h"
#include "text_input.h"

namespace l7 {
namespace {

constexpr std::size_t kNoQuery = static_cast<std::size_t>(-1);  // a query gathered for no search
// Room left in the held standard output for one more query's echo: its
// name before and after trimming, at most a field each, and the words.
constexpr std::size_t kEchoRoom = 256;

constexpr auto kQueriesCounted = cp866("запросов");

// The queries of a stage read ahead for one batch, in order, each with the
// end of its echo in the held standard output. Their memory is taken at the
// first batch, as much as can be had.
template <class Query>
class ReadAhead {
 public:
  // Whether there is room for a batch.
  bool ready() {
    for (std::size_t n = kMost; !queries_ && n >= kLeast; n /= 2) {
      queries_.reset(new (std::nothrow) Query[n]);
      capacity_ = queries_ ? n : 0;
    }
    return queries_ != nullptr;
  }
  void clear() { size_ = 0; }
  Query& add() { return queries_[size_++]; }
  // Whether the batch takes another query: there is room for it, for its
  // search and for its echo.
  bool takes_more() const {
    return size_ < capacity_ && !run.search.batch_full() && out_held() + kEchoRoom <= kOutHoldRoom;
  }
  std::size_t size() const { return size_; }
  Query& operator[](std::size_t k) { return queries_[k]; }

 private:
  static constexpr std::size_t kMost = 16384, kLeast = 16;
  std::unique_ptr<Query[]> queries_;
  std::size_t capacity_ = 0, size_ = 0;
};

// Where a batch's reading of its query file failed: at the read of query
// `at` (its echo so far shown, the query itself not written), or, with `at`
// the batch's size, at the look for the next query; `error` 0: it did not.
struct ReadEnd {
  std::size_t at = 0;
  int error = 0;
  // Tells the failure when query `k` is the one it came at.
  void tell_at(std::size_t k) const {
    if (error && k == at) run.input.tell_read_failure(error);
  }
};

// Reads a batch: its queries' echoes are held back, so that each shows
// when its query is written, and a failure met at a query comes after the
// echoes and answers of those before it only; so does a failed read of the
// query file, which ends the batch. read(query) reads one and gathers its
// search.
template <class Query, class Read>
ReadEnd read_batch(ReadAhead<Query>& ahead, Read read) {
  out_hold();
  ahead.clear();
  run.search.clear_gathered();
  run.input.hold_read_failures(true);
  ReadEnd end;
  do {
    Query& q = ahead.add();
    read(q);
    q.echo_end = out_held();
    if ((end.error = run.input.held_read_error())) {
      end.at = ahead.size() - 1;
      break;
    }
  } while (ahead.takes_more() && next_byte(run.input) != kEndOfInput);
  if (!end.error && (end.error = run.input.held_read_error())) end.at = ahead.size();
  run.input.hold_read_failures(false);
  return end;
}

// Whether the stage's queries go in batches: memory ran short, so the row
// chunks kept for later tables are given back first, for the batch.
bool in_batches() {
  if (!run.search.short_of_memory()) return false;
  run.row_chunks.give_back_free();
  return run.search.batching();
}

// A name query answered: its row, or the line that it is not there.
struct TrainerQuery {
  char trainer[kNameSize];
  std::size_t search;
  std::size_t echo_end;
};

void write_trainer_answer(const char* trainer, std::uint32_t hit) {
  if (hit != RecordSearch::kNone)
    write_row(run.report, run.record);
  else
    write_trainer_not_found(run.report, trainer);
}

}  // namespace

RecordSearch::Wanted wanted_by_query_stages() {
  // A file that held no bytes at the start asks nothing (preparing is only
  // a head start: a stage without it reads the file itself); one not found
  // then, or of no size to tell, may ask anything.
  auto asks = [](const char* name) {
    for (int k = 0; k < kInputCount; ++k)
      if (kInputNames[k] == name)
        return !run.inputs.found || run.inputs.errors[k] != 0 || run.inputs.files[k].size() != 0;
    return true;
  };
  RecordSearch::Wanted w;
  w.trainers = asks(kTrainerQueriesName);
  w.costs = asks(kSectionQueriesName);
  w.sections = w.costs || asks(kCorrectionsName);
  return w;
}

void find_by_trainer(bool debug) {
  static constexpr auto kNoText = cp866("Ошибка открытия файла данных для поиска 01");
  static constexpr auto kNoData = cp866("Ошибка открытия бинарного файла для поиска 01");
  static constexpr auto kStage = cp866("Поиск по ФИО тренера");
  open_input_or_end(kTrainerQueriesName, kNoText.c_str(), kExitTrainerSearchText);
  write_trainer_search_title(run.report);
  open_data_file_or_end(RecordFile::Read, kNoData.c_str(), kExitTrainerSearchData);
  run.search.begin(run.data_file, run.record);
  run.progress.stage(kStage.c_str(), kQueriesCounted.c_str());
  std::uint64_t done = 0;
  char trainer[kNameSize];
  PassWatch watch(run.input, kTrainerQueriesName, run.settings);
  ReadAhead<TrainerQuery> ahead;
  while (next_byte(run.input) != kEndOfInput) {
    if (!in_batches() || !ahead.ready()) {
      read_trainer_query(watch, trainer, debug);
      write_trainer_query(run.report, trainer);
      if (trainer[0] == '\0')
        write_no_trainer_query(run.report);
      else
        write_trainer_answer(trainer, run.search.first(&Record::trainer, trainer));
      run.progress.done(++done);
      continue;
    }
    // Memory ran short: a batch of queries for one reading of the file.
    ReadEnd end = read_batch(ahead, [&](TrainerQuery& q) {
      read_trainer_query(watch, q.trainer, debug);
      q.search = q.trainer[0] ? run.search.gather_first(&Record::trainer, q.trainer) : kNoQuery;
    });
    run.search.answer_gathered([](std::uint32_t) {});
    for (std::size_t k = 0; k < ahead.size(); ++k) {
      TrainerQuery& q = ahead[k];
      out_release(q.echo_end);
      end.tell_at(k);
      write_trainer_query(run.report, q.trainer);
      if (q.search == kNoQuery)
        write_no_trainer_query(run.report);
      else
        write_trainer_answer(q.trainer, run.search.first_answer(q.search));
      run.progress.done(++done);
    }
    out_unhold();
    end.tell_at(ahead.size());
  }
  run.progress.end_stage();
  if (watch.loop_ended() > 0) run.input_not_read = true;
  run.search.end();
  run.input.close();
  run.data_file.close();
}

namespace {

struct SectionQuery {
  char section[kNameSize];
  float lowest_cost;
  std::size_t search;  // kNoQuery: no data to search for
  std::size_t echo_end;
};

// Opened at the first query that searches and held to the end of the
// stage: nothing but this stage uses the file meanwhile, so every later
// open would succeed as the first did.
void open_for_section_search() {
  static constexpr auto kNoData = cp866("Ошибка открытия бинарного файла для чтения в поиске 2");
  if (!run.data_file.is_open())
    open_data_file_or_end(RecordFile::Read, kNoData.c_str(), kExitSectionSearchData);
}

}  // namespace

void find_by_section_and_cost(bool debug) {
  static constexpr auto kNoText = cp866("Ошибка открытия файла данных для поиск 2");
  static constexpr auto kStage = cp866("Поиск по секции и стоимости");
  open_input_or_end(kSectionQueriesName, kNoText.c_str(), kExitSectionSearchText);
  write_section_search_title(run.report);
  char section[kNameSize];
  float lowest_cost = 0.0f;  // kept from the query before when a cost cannot be read
  RowQueue rows(run.report, run.pool, run.row_chunks);  // each answer's rows, finished before what follows them
  PassWatch watch(run.input, kSectionQueriesName, run.settings);
  run.search.begin(run.data_file, run.record);
  run.progress.stage(kStage.c_str(), kQueriesCounted.c_str());
  std::uint64_t done = 0;
  long long matches = 0;
  auto row = [&](std::uint32_t) {
    rows.add(run.record);
    ++matches;
  };
  auto answered = [&] {
    rows.finish();
    if (matches == 0) write_nothing_found(run.report);
    matches = 0;
    run.progress.done(++done);
  };
  ReadAhead<SectionQuery> ahead;
  while (next_byte(run.input) != kEndOfInput) {
    if (!in_batches() || !ahead.ready()) {
      read_section_query(watch, section, lowest_cost, debug);  // a query whose cost was not read still runs
      write_section_query(run.report, section, lowest_cost);
      if (section[0] == '\0' && lowest_cost == 0.0f) {
        write_no_section_query(run.report);
        run.progress.done(++done);
        continue;
      }
      open_for_section_search();
      run.search.each_at_least(section, lowest_cost, row);
      answered();
      continue;
    }
    // Memory ran short: a batch of queries for one reading of the file (or
    // as few readings as their rows need).
    ReadEnd end = read_batch(ahead, [&](SectionQuery& q) {
      read_section_query(watch, q.section, lowest_cost, debug);
      q.lowest_cost = lowest_cost;
      bool searches = !(q.section[0] == '\0' && lowest_cost == 0.0f);
      q.search = searches ? run.search.gather_at_least(q.section, lowest_cost) : kNoQuery;
    });
    std::size_t open_from = 0;  // the first query the search has not answered
    for (std::size_t k = 0; k < ahead.size(); ++k) {
      SectionQuery& q = ahead[k];
      out_release(q.echo_end);
      end.tell_at(k);
      write_section_query(run.report, q.section, q.lowest_cost);
      if (q.search == kNoQuery) {
        write_no_section_query(run.report);
        run.progress.done(++done);
        continue;
      }
      // The first open query's rows come with the reading; the rows of
      // those read with it are kept until their turn.
      if (q.search >= open_from)
        open_from = run.search.answer_gathered(row);
      else
        run.search.each_answer(q.search, row);
      answered();
    }
    out_unhold();
    end.tell_at(ahead.size());
  }
  run.progress.end_stage();
  run.search.end();
  if (watch.loop_ended() > 0) run.input_not_read = true;
  if (run.data_file.is_open()) run.data_file.close();
  run.input.close();
}

namespace {

struct Correction {
  char section[kNameSize];
  float new_cost;
  bool cost_read;
  std::size_t search;
  std::size_t echo_end;
};

// A correction whose section is there: the record before and after.
void correct_record(std::uint32_t hit, const char* section, float new_cost) {
  if (hit == RecordSearch::kNone) {
    write_section_not_found(run.report, section);
    return;
  }
  write_row(run.report, run.record);
  run.search.set_cost(hit, new_cost);
  write_row(run.report, run.record);
  end_if_data_write_failed();
}

}  // namespace

void correct_costs(bool debug) {
  static constexpr auto kNoText = cp866("Ошибка открытия файла данных для коррекции");
  static constexpr auto kNoData = cp866("Ошибка открытия файла для его коррекции");
  static constexpr auto kStage = cp866("Коррекция файла");
  write_correction_title(run.report);
  open_input_or_end(kCorrectionsName, kNoText.c_str(), kExitCorrectionText);
  char section[kNameSize];
  float new_cost = 0.0f;
  PassWatch watch(run.input, kCorrectionsName, run.settings);
  run.search.begin(run.data_file, run.record);
  run.progress.stage(kStage.c_str(), kQueriesCounted.c_str());
  std::uint64_t done = 0;
  ReadAhead<Correction> ahead;
  while (next_byte(run.input) != kEndOfInput) {
    if (!in_batches() || !ahead.ready()) {
      // A cost that was not read is never stored.
      bool cost_read = read_correction(watch, section, new_cost, debug);
      run.progress.done(++done);
      if (section[0] == '\0') {
        write_no_correction_query(run.report);
        continue;
      }
      if (!cost_read) continue;  // the next peek ends the list
      // Opened and held as in the search before. Every correction goes to the
      // file at once, so that a failed write ends the run at its query.
      if (!run.data_file.is_open())
        open_data_file_or_end(RecordFile::Update, kNoData.c_str(), kExitCorrectionData);
      correct_record(run.search.first(&Record::section, section), section, new_cost);
      continue;
    }
    // Memory ran short: a batch of queries for one reading of the file; a
    // later query still sees the corrections of those before it.
    ReadEnd end = read_batch(ahead, [&](Correction& q) {
      q.cost_read = read_correction(watch, q.section, new_cost, debug);
      q.new_cost = new_cost;
      bool searches = q.section[0] != '\0' && q.cost_read;
      q.search = searches ? run.search.gather_first(&Record::section, q.section) : kNoQuery;
    });
    run.search.answer_gathered([](std::uint32_t) {});
    for (std::size_t k = 0; k < ahead.size(); ++k) {
      Correction& q = ahead[k];
      out_release(q.echo_end);
      end.tell_at(k);
      run.progress.done(++done);
      if (q.section[0] == '\0')
        write_no_correction_query(run.report);
      else if (q.cost_read)
        correct_record(run.search.first_answer(q.search), q.section, q.new_cost);
    }
    out_unhold();
    end.tell_at(ahead.size());
  }
  run.progress.end_stage();
  run.search.end();
  run.search.release();  // no later stage searches
  if (watch.loop_ended() > 0) run.input_not_read = true;
  if (run.data_file.is_open()) close_written_data_file();
  share_data_file_lock();
  run.input.close();
}

}  // namespace l7
