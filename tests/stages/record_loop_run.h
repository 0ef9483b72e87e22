// The record loop run as the program runs it when creating the data file, on
// an input written to a scratch directory, for the tests of the loop.
#pragma once

#include <cstdint>
#include <string>

#include "record_scan.h"
#include "support/test_support.h"

namespace l7test {

// What one run of the loop leaves: the data file, the report, and the
// input's state when the loop ended.
struct LoopRun {
  std::string data, report;
  unsigned input_flags;
  bool not_read;
  std::uint64_t line;
};

// How the loop runs: on a pool of `threads` (0: the usable cores), its plain
// passes taken apart (`scan`) in windows and parts of `sizes`, or all read
// by the loop itself.
struct LoopSetup {
  unsigned threads = 0;
  bool scan = true;
  l7::ScanSizes sizes;
};

// Writes `text` to in.dat in `dir`, opens it (in `charset` when set) with
// binary.bin and l7_out.txt beside it, runs the loop on a pool and row chunks
// of its own, closes all three and reads the two files back. The record
// buffer and the settings are the caller's to set first.
LoopRun run_record_loop(const TempDir& dir, const std::string& text, const LoopSetup& setup = {},
                        const char* charset = nullptr);

}  // namespace l7test
