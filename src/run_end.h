// How the run ends. A stage that must end the run shows what it must and
// throws RunEnded; the program's top catches it, or memory running out, and
// ends the process in one place (finish_run). Memory running out where not
// even the exception can be had ends it in the terminate handler, and a
// deadly signal in its own handler, which writes out the whole lines and
// records first.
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

// Makes memory running out end the run with kExitNoMemory also where the
// C++ runtime has no memory for the exception either (its emergency reserve
// could not be set aside at the start, so that a throw of std::bad_alloc
// ends the process): an allocation that fails is noted before std::bad_alloc
// is thrown as usual, and a terminate after such a note, on the thread that
// runs the stages, ends the run there by lack of memory, without unwinding,
// allocating or throwing. Called by main before anything else.
void handle_lack_of_memory();

// For a deadly signal: the report's and the data file's pending output up
// to the last whole line and record go to the files. Async-signal-safe.
void write_out_at_signal();

}  // namespace l7
