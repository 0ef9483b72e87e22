// What the whole run shares, declared once: the record buffer, the three
// files the stages read and write, the search, the work pool and the row
// chunks, the progress line, the settings and what the run has found of its
// files.
#pragma once

#include <cstdint>

#include "platform/file.h"
#include "platform/file_lock.h"
#include "platform/record_file.h"
#include "platform/text_output.h"
#include "progress.h"
#include "record.h"
#include "row_queue.h"
#include "run_files.h"
#include "search.h"
#include "settings.h"
#include "text_source.h"
#include "work_pool.h"

namespace l7 {

// The five inputs as the run found them at its start, before any output was
// opened: each stage reads the file found then, whatever its name leads to
// later, and no output may be one of them.
struct InputsFound {
  File files[kInputCount];       // in the order of the stages; each handed to its stage's reading
  int errors[kInputCount] = {};  // the errno of an open that failed, else 0
  bool found = false;  // opened at the start of a run
};

struct RunState {
  Record record{};                      // the record buffer: every record read lands here, every row written comes from here
  InputsFound inputs;                   // the inputs as the run's start found them
  TextSource input;                     // the text file a stage reads
  TextOutput report;                    // the report, open from the first stage to the last
  RecordFile data_file{kRecordSize};    // the data file while a stage writes, lists or searches it
  WorkPool pool;                        // the threads every stage works on, as many as the settings say
  RowChunks row_chunks;                 // the chunks the tables' rows are formatted in, kept from table to table
  Progress progress;                    // the line that tells how far a long run has come
  RecordSearch search{pool, &progress};  // the data file's records and indexes, kept while the file holds them
  Settings settings;                    // what the environment set, read once at the start
  bool background_writes = false;       // the report and the data file may be written through threads of their own
  FileLock report_lock;                 // the run's lock on the report, held to the end of the process
  FileIdentity report_identity;         // the report as its open found it: the only file the editor may get
  FileLock data_file_lock;              // the run's lock on the data file: exclusive, shared after its last write
  FileIdentity data_file_identity;      // the data file as its first open found it
  bool data_file_opened = false;        // ... once that open went through
  std::int64_t data_file_size = 0;      // the size the run left it at: as that open found it, then behind the records written
  bool input_not_read = false;          // the reading of an input warned the user: the run ends with 15
};

extern RunState& run;  // the one run of the process

}  // namespace l7
