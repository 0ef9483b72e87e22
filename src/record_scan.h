// The record loop's plain records taken apart on every core. At a record's
// start the loop hands over to take(): it takes a window of the bytes the
// input has read, splits it into parts at guessed record starts, reads every
// part by the rules' fast path (read_plain_record) on the work pool, and
// then, in order, checks each guess against the true end of what came
// before (a wrong one is read again from the true start) and stores the
// records. Whatever is not plain it leaves to the loop's own reading at that
// exact byte, so that the warnings, the lines and the files are the loop's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text_source.h"
#include "record.h"
#include "work_pool.h"

namespace l7 {

struct ScanWindow;

// A window is at most `window` bytes of the read buffer, cut into parts of
// `part` bytes for the pool; both above 0. By default, the run's own.
struct ScanSizes {
  std::size_t window = 2 * 1024 * 1024;
  std::size_t part = 64 * 1024;
};

class RecordScan {
 public:
  // Where the records go, in order: n records at `records`.
  using Store = void (*)(const Record* records, std::size_t n, void* context);

  // Reads `input`, whose passes the loop reads into `record` (a name is
  // written only up to its NUL, the rest left from the record before), in
  // windows of `sizes` whose parts are read on `pool`; with `allowed` false
  // it never takes anything.
  RecordScan(TextSource& input, Record& record, WorkPool& pool, ScanSizes sizes, bool allowed);
  RecordScan(const RecordScan&) = delete;
  RecordScan& operator=(const RecordScan&) = delete;
  ~RecordScan();

  // At a pass's start: stores the plain records from here on, consuming
  // them from the input and leaving the last one in `record`; returns how
  // many. 0: the loop reads the next pass itself.
  std::size_t take(Store store, void* context);

 private:
  bool new_window(std::uint64_t at);
  // The window's arrays for up to n bytes of the window's size; false when
  // the memory is not to be had.
  bool make_room(ScanWindow& w, std::size_t n);
  void store_run(std::uint32_t first, std::uint32_t count, Store store, void* context);

  TextSource& input_;
  Record& record_;
  WorkPool& pool_;
  ScanSizes sizes_;
  bool allowed_;
  ScanWindow* window_ = nullptr;
};

}  // namespace l7
