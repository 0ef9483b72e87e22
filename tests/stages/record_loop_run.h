// The record loop run as the program runs it when creating the data file, on
// an input written to a scratch directory, for the tests of the loop.
#pragma once

#include <cstdint>
#include <string>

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

// Writes `text` to in.dat in `dir`, opens it (in `charset` when set) with
// binary.bin and l7_out.txt beside it, runs the loop, closes all three and
// reads the two files back. The record buffer and the settings are the
// caller's to set first.
LoopRun run_record_loop(const TempDir& dir, const std::string& text, const char* charset = nullptr);

}  // namespace l7test
