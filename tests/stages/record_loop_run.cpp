/*
 * Drives store_records() over real files and gathers the result. The streams belong to the shared
 * `run`, so two calls must not overlap, and the names the files get in `dir` are reused by a
 * second call there.
 */
#include "record_loop_run.h"

#include "loading.h"
#include "row_queue.h"
#include "run_files.h"
#include "run_state.h"
#include "work_pool.h"

namespace l7test {

LoopRun run_record_loop(const TempDir& dir, const std::string& text, const LoopSetup& setup, const char* charset) {
  using namespace l7;
  write_file(dir.file("in.dat"), text);
  run.input.open(dir.file("in.dat").c_str(), charset, end_by_read_failure);
  run.data_file.open(dir.file("binary.bin").c_str(), RecordFile::Create, false, end_by_read_failure);
  run.report.open(dir.file("l7_out.txt").c_str(), nullptr, false);
  WorkPool pool(setup.threads);
  RowChunks chunks;
  store_records(false, kCreateInputName, {pool, chunks, setup.scan, setup.sizes});
  // The input's state is copied before close() can change it; the two empty strings are filled
  // once the files are closed.
  LoopRun out{"", "", run.input.flags(), run.input_not_read, run.input.line()};
  run.input.close();
  run.data_file.close();
  run.report.close();
  out.data = read_file(dir.file("binary.bin"));
  out.report = read_file(dir.file("l7_out.txt"));
  return out;
}

}  // namespace l7test
