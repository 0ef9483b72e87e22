// Reads the items of a text file's passes by the text input rules and
// watches what the reading meets, so that nothing the user wrote is
// dropped, altered or misread in silence:
// - a pass that fails, when the input from its start on holds more than
//   whitespace: the item whose read failed, its line and the text there,
//   and that the file was not read from the pass's first line on; a query
//   of the search by section and cost, which runs without its cost, also
//   with the cost it ran with, and even when its pass is blank;
// - a number that is not what its digits say: outside its range, or cut
//   short where a reader would read on (`08`, `12,5`, `1.5.3`);
// - a '?' the charset layer made for input it could not convert, where it
//   lands in a name or a number (not in the rest of a line the format
//   discards);
// - with L7_TEXT_CHARSET unset, a file that looks like UTF-8, or a name
//   with box-drawing bytes (a file in another single-byte charset): one such
//   hint per file, the UTF-8 one first;
// - in a check, also the numbers read in base 8 or 16.
// When the loop ends, the warnings are told (warnings.h) and the lines with
// one counted for the caller: a run that warned ends with status 15.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "record.h"
#include "settings.h"
#include "text_source.h"
#include "text_input.h"
#include "warnings.h"

namespace l7 {

// The items of the passes, as the warnings name them.
enum class Item : unsigned char { Section, Trainer, Duration, Cost, Sportsmen, Remark, LowestCost, NewCost };

class PassWatch {
 public:
  // A run shows the warnings on the screen; a check writes all of them,
  // and the information about numbers, on standard output.
  enum Telling { OnScreen, AllOnStandardOutput };

  // Watches the loop over `input`, the text file `file`, read as `settings`
  // say (the charset a warning names; whether the charset hints are given).
  PassWatch(TextSource& input, const char* file, const Settings& settings, Telling telling = OnScreen);

  void begins();  // a pass begins at the current position

  // The items of a pass. A name: a field read of `size` bytes, then
  // trimmed (echoed with `debug`). A number: true when it was read into
  // `target`; one not read leaves it as it was.
  // In a record file a name line longer than the field can take (a section
  // of 9 bytes or more leaves its line end to the trainer; a trainer of 10
  // or more) is told at its line.
  void name(char* field, std::size_t size, Item item, bool debug);
  // A name of a query file (kNameSize bytes at `field`): a line longer than
  // the field is told at its line; a trainer's with the queries the format
  // makes of it.
  void query_name(char* field, Item item, bool debug);
  bool number(float& target, Item item);
  bool number(std::int16_t& target, Item item);
  // The rest of a line, which the format discards: a field read of `size` bytes.
  void rest_of_line(char* buf, std::size_t size);
  // The remark after the number of sportsmen: the rest of its line, told
  // when it is longer than the field takes (the rest would begin a record).
  void remark(char* buf, std::size_t size);
  // The record pass read all five items into `record`, which is stored: a
  // pass that a line too long shifted says what was stored.
  void stored(const Record& record);

  // Decides and tells what the reading found; ends the watch. Returns the
  // lines with a warning: in a run, the input was not read as written.
  std::uint64_t loop_ended();
  // Whether every item of the pass so far was read.
  bool all_read() const { return input_.good(); }

 private:
  void add(std::uint64_t line, const std::string& text, bool info = false);
  // A number read that is not what its digits say, or (in a check) read in
  // another base; `value` is the value taken, as the report writes it.
  void number_read(Item item, const NumberNote& note, bool integer, const std::string& value);
  void item_failed(Item item, const char* consumed);
  // After a duration or a cost read: text that is no number on its line is
  // told (`2 часа`).
  void text_after_number(Item item);
  // The name read itself: check(bytes, stored) sees it as read, before it
  // is trimmed; returns the bytes stored.
  template <class Check>
  std::size_t read_name(char* field, std::size_t size, Item item, bool debug, Check check);
  // A line longer than its field (`limit` bytes): told at its line, as
  // `item`, with the `stored` bytes the read took from `read` and the rest.
  void tell_long_line(Item item, const char* read, std::size_t stored, std::size_t limit);
  // The text that tells it: `item`, the line's `length` bytes at `line` as
  // far as they are shown, and the limit.
  std::string longer_than(Item item, const char* line, std::size_t length, std::size_t limit);
  // After a read: a line told as too long whose end was not seen ends here
  // when the read took its line end.
  void line_end_met();
  // After a failed read of `item`: a query that still runs names the cost
  // it ran with.
  void answered_with(Item item, float cost);
  void substitutes_read(bool kept);
  void look_for_box_bytes(const char* field, std::size_t stored, std::size_t size);
  // A query line of `length` bytes at `line`, longer than its field; `whole`:
  // all of it was looked at; `ends_line`: a line end follows it.
  void long_query_line(Item item, const unsigned char* line, std::size_t length, bool whole, bool ends_line);

  TextSource& input_;
  const Settings& settings_;
  Telling telling_;
  FileWarnings warnings_;
  bool hints_;                  // L7_TEXT_CHARSET is unset: the charset hints are given
  std::uint64_t pass_line_ = 1;  // the first line of the pass in progress
  // The first read that failed: its item's line and text; given only when
  // the pass holds more than whitespace.
  bool failed_ = false;
  std::uint64_t failed_line_ = 0;
  std::string failure_;
  bool answered_ = false;           // the failed pass's query still ran (with the cost kept)
  bool lowest_cost_read_ = false;   // a query before had its cost read
  std::uint64_t long_line_end_ = 0;  // the end of a line told as too long: the reads within it are its own
  std::uint64_t long_line_ = 0;      // that line's number
  bool shifted_ = false;             // a name line too long in this pass: what it stored is told
  std::uint64_t shift_line_ = 0;     // the first such line, where a failure of the pass is told
  std::uint64_t box_line_ = 0;   // the first name with box-drawing bytes, 0: none yet
  bool box_told_ = false;        // its hint is added already
  std::uint64_t utf8_line_ = 0;  // the first multi-byte line the stream told, watched
};

}  // namespace l7
