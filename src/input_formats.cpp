#include "input_formats.h"

#include <cstdint>

#include "platform/cp866.h"

namespace l7 {
namespace {

constexpr std::size_t kRestOfLine = 80;

bool read_name_and_cost(PassWatch& watch, char* section, float& cost, Item cost_item, bool debug) {
  char rest[kRestOfLine];
  watch.begins();
  watch.name(section, kNameSize, Item::Section, debug);
  watch.number(cost, cost_item);
  bool read = watch.all_read();
  watch.rest_of_line(rest, sizeof rest);
  return read;
}

bool plain_name(const unsigned char* p, std::size_t end, std::size_t& at, char* field, unsigned char& written,
                std::uint32_t& line_feeds) {
  std::size_t stored;
  if (plain_field(p, end, at, field, kNameSize, stored, line_feeds) != PlainRead::Read) return false;
  if (has_box_byte(field, stored)) return false;
  written = static_cast<unsigned char>(stored + 1);
  trim_name(field);
  return true;
}

}  // namespace

bool read_plain_record(const unsigned char* p, std::size_t end, std::size_t at, Record& record, PlainPass& pass) {
  const std::size_t start = at;
  std::uint32_t lf = 0;
  char rest[kRestOfLine];
  std::size_t stored;
  float duration, cost;
  std::int16_t sportsmen;
  if (!plain_name(p, end, at, record.section, pass.section_written, lf) ||
      !plain_name(p, end, at, record.trainer, pass.trainer_written, lf) ||
      plain_float(p, end, at, duration, lf) != PlainRead::Read || plain_float(p, end, at, cost, lf) != PlainRead::Read ||
      plain_int(p, end, at, sportsmen, lf) != PlainRead::Read ||
      plain_field(p, end, at, rest, sizeof rest, stored, lf) != PlainRead::Read)
    return false;
  record.duration = duration;
  record.lesson_cost = cost;
  record.sportsmen = sportsmen;
  pass.length = at - start;
  pass.line_feeds = lf;
  return true;
}

bool read_record(PassWatch& watch, Record& record, bool debug) {
  char rest[kRestOfLine];
  watch.begins();
  watch.name(record.section, sizeof record.section, Item::Section, debug);
  watch.name(record.trainer, sizeof record.trainer, Item::Trainer, debug);
  // The record is packed: its numbers are read through locals.
  float duration = record.duration, cost = record.lesson_cost;
  std::int16_t sportsmen = record.sportsmen;
  watch.number(duration, Item::Duration);
  watch.number(cost, Item::Cost);
  watch.number(sportsmen, Item::Sportsmen);
  record.duration = duration;
  record.lesson_cost = cost;
  record.sportsmen = sportsmen;
  bool complete = watch.all_read();
  watch.rest_of_line(rest, sizeof rest);
  return complete;
}

void read_trainer_query(PassWatch& watch, char* trainer, bool debug) {
  watch.begins();
  watch.name(trainer, kNameSize, Item::Trainer, debug);
}

bool read_section_query(PassWatch& watch, char* section, float& lowest_cost, bool debug) {
  return read_name_and_cost(watch, section, lowest_cost, Item::LowestCost, debug);
}

bool read_correction(PassWatch& watch, char* section, float& new_cost, bool debug) {
  return read_name_and_cost(watch, section, new_cost, Item::NewCost, debug);
}

}  // namespace l7
