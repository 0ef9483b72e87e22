// Runs single stages of the run, in the current directory, the way the driver
// runs them: the report "l7_out.txt" is opened first, the stages run in the
// order given, the report is closed and the process ends through the usual
// shutdown. A stage that cannot open a file ends the process with its own
// status, as in a whole run. The tests use it for the failures that a whole
// run cannot reach (the data file vanishing between two stages) and to look
// at one stage's section of the report.
//
// Usage: stage_runner [-d] STAGE...
//   -d     debug mode: the stages echo the names they trim
//   STAGE  crat, read_fs, add_, find01, find02 or editor_
// Exit status 64 for a usage error, 65 when the report cannot be opened.

#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "stages.h"
#include "store.h"

int main(int argc, char** argv) {
  int first = 1;
  short dbg = 0;
  if (first < argc && std::strcmp(argv[first], "-d") == 0) {
    dbg = 1;
    ++first;
  }
  static const char* const kStages[] = {"crat", "read_fs", "add_", "find01", "find02", "editor_"};
  if (first >= argc) {
    std::fprintf(stderr, "usage: stage_runner [-d] STAGE...\n");
    return 64;
  }
  for (int i = first; i < argc; ++i) {
    bool known = false;
    for (const char* s : kStages) known = known || std::strcmp(argv[i], s) == 0;
    if (!known) {
      std::fprintf(stderr, "stage_runner: unknown stage %s\n", argv[i]);
      return 64;
    }
  }

  console_start();
  fout.open("l7_out.txt", FileStream::TextWrite);
  if (fout.unusable()) end_process(65);
  for (int i = first; i < argc; ++i) {
    const char* s = argv[i];
    if (std::strcmp(s, "crat") == 0) crat(dbg);
    else if (std::strcmp(s, "read_fs") == 0) read_fs();
    else if (std::strcmp(s, "add_") == 0) add_();
    else if (std::strcmp(s, "find01") == 0) find01(dbg);
    else if (std::strcmp(s, "find02") == 0) find02(dbg);
    else editor_(dbg);
  }
  fout.close();
  end_process(kExitOk);
}
