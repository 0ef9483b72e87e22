#include "input_formats.h"

#include <cstdint>

#include "platform/cp866.h"

namespace l7 {
namespace {

constexpr std::size_t kRestOfLine = 80;

// A pass of "crat.dat" or "add.dat", item by item through `in`: a PassWatch,
// or PlainItems for the parallel scan. A number not read keeps the record's
// value. True when all five items were read.
template <class Items>
bool record_pass(Items& in, Record& record, bool debug) {
  char rest[kRestOfLine];
  in.begins();
  in.name(record.section, sizeof record.section, Item::Section, debug);
  in.name(record.trainer, sizeof record.trainer, Item::Trainer, debug);
  // The record is packed: its numbers are read through locals.
  float duration, cost;
  std::int16_t sportsmen;
  if (in.number(duration, Item::Duration)) record.duration = duration;
  if (in.number(cost, Item::Cost)) record.lesson_cost = cost;
  if (in.number(sportsmen, Item::Sportsmen)) record.sportsmen = sportsmen;
  bool complete = in.all_read();
  in.remark(rest, sizeof rest);
  return complete;
}

// The items of a pass by the rules' fast path, over `in`: from the first item
// that is not plain on, none reads anything. A name with a box-drawing byte
// is not plain either: the charset hints look at it.
class PlainItems {
 public:
  PlainItems(ByteCursor& in, PlainPass& pass) : in_(in), pass_(pass) {}
  void begins() {}
  void name(char* field, std::size_t size, Item item, bool) {
    if (!in_.good()) return;
    std::size_t stored = read_field(in_, field, size);
    // A line longer than the field takes is told by the loop's own reading:
    // a section that fills the field, a trainer that goes on past it.
    if (stored + 1 == size && (item == Item::Section || in_.peek() != '\n')) return in_.unusual();
    if (has_box_byte(field, stored)) return in_.unusual();
    (item == Item::Section ? pass_.section_written : pass_.trainer_written) = static_cast<unsigned char>(stored + 1);
    trim_name(field);
  }
  bool number(float& target, Item) {
    read_float(in_, target);
    return in_.good();
  }
  bool number(std::int16_t& target, Item) {
    read_int(in_, target);
    return in_.good();
  }
  bool all_read() const { return in_.good(); }
  void remark(char* buf, std::size_t size) {
    // A remark that fills the field leaves the rest of its line to the next record.
    if (read_field(in_, buf, size) + 1 == size) in_.unusual();
  }

 private:
  ByteCursor& in_;
  PlainPass& pass_;
};

bool read_name_and_cost(PassWatch& watch, char* section, float& cost, Item cost_item, bool debug) {
  char rest[kRestOfLine];
  watch.begins();
  watch.query_name(section, Item::Section, debug);
  watch.number(cost, cost_item);
  bool read = watch.all_read();
  watch.rest_of_line(rest, sizeof rest);
  return read;
}

}  // namespace

bool read_record(PassWatch& watch, Record& record, bool debug) {
  if (!record_pass(watch, record, debug)) return false;
  watch.stored(record);
  return true;
}

bool read_plain_record(const unsigned char* p, std::size_t end, std::size_t at, Record& record, PlainPass& pass) {
  ByteCursor in(p, end, at);
  PlainItems items(in, pass);
  // The rest of the line must be plain too.
  if (!record_pass(items, record, false) || !in.good()) return false;
  pass.length = in.at() - at;
  pass.line_feeds = in.line_feeds();
  return true;
}

void read_trainer_query(PassWatch& watch, char* trainer, bool debug) {
  watch.begins();
  watch.query_name(trainer, Item::Trainer, debug);
}

bool read_section_query(PassWatch& watch, char* section, float& lowest_cost, bool debug) {
  return read_name_and_cost(watch, section, lowest_cost, Item::LowestCost, debug);
}

bool read_correction(PassWatch& watch, char* section, float& new_cost, bool debug) {
  return read_name_and_cost(watch, section, new_cost, Item::NewCost, debug);
}

}  // namespace l7
