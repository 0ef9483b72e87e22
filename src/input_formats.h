// One pass of each input file's format, read item by item through a
// PassWatch: the record loop, the query stages and the check all read the
// files through these, in this order. The record pass is written once, for
// the watch and for the fast path of the record loop's parallel scan.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pass_watch.h"
#include "record.h"

namespace l7 {

// The longest names that "crat.dat" and "add.dat" give back as written, in
// bytes of code page 866: a section line that fills its field leaves its
// line end to the trainer's read; a trainer's line may fill its field.
inline constexpr std::size_t kLongestSection = kNameSize - 2;
inline constexpr std::size_t kLongestTrainer = kNameSize - 1;

// "crat.dat", "add.dat": section name, trainer's name, duration, cost,
// number of sportsmen and the rest of that line (a remark). Names and the
// numbers read go to `record`; a number not read keeps the record's value.
// True when all five items were read.
bool read_record(PassWatch& watch, Record& record, bool debug);

// The same pass by the same rules over the bytes [p, end) from `at` (a
// ByteCursor, text_input.h), for the parallel parse of the record loop: true
// when the pass is plain and was read whole, with no name holding a
// box-drawing byte (which the charset hints look at), so that read_record
// would have read the same and warned of nothing. The record's names are
// written up to their NUL only; `pass` tells how far, and what the pass
// consumed.
struct PlainPass {
  std::size_t length;       // bytes consumed
  std::uint32_t line_feeds;  // line feeds among them
  unsigned char section_written, trainer_written;  // bytes of each name field written, the NUL counted
};
bool read_plain_record(const unsigned char* p, std::size_t end, std::size_t at, Record& record, PlainPass& pass);

// "find01.dat": one trainer's name, a line of at most 9 bytes (the rest of
// a longer line is the next query); `trainer` holds kNameSize bytes.
void read_trainer_query(PassWatch& watch, char* trainer, bool debug);

// "find02.dat" and "doedit.dat": a section name (into kNameSize bytes of
// `section`), a cost (kept when it cannot be read) and the rest of its line.
// True when the cost was read.
bool read_section_query(PassWatch& watch, char* section, float& lowest_cost, bool debug);
bool read_correction(PassWatch& watch, char* section, float& new_cost, bool debug);

}  // namespace l7
