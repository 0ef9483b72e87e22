// How the run ends. A stage that must end the run shows what it must and
// throws RunEnded; the program's top catches it, or memory running out, and
// ends the process in one place (finish_run). A deadly signal ends it
// elsewhere: its handler writes out the whole lines and records first.
#pragma once

namespace l7 {

// The run is over, with `status`; what it had to show is shown.
struct RunEnded {
  int status;
};

// Ends the run with `status`: throws RunEnded.
[[noreturn]] void end_run(int status);

// The end of the process after the run: the work pool is joined, the
// standard output stream is written out, then the data file, the report and
// the input are closed in that order, then formatted standard output is
// written out and the terminal restored. Returns `status`.
int finish_run(int status) noexcept;

// Memory ran out: the box; returns kExitNoMemory. Allocates nothing.
int end_by_lack_of_memory() noexcept;

// For a deadly signal: the report's and the data file's pending output up
// to the last whole line and record go to the files. Async-signal-safe.
void write_out_at_signal();

}  // namespace l7
