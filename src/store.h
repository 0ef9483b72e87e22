// The record store and the report: the record and its one buffer, the three
// program-wide streams, the report table with its number rules, and the rules
// by which the text files are taken apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "platform/filestream.h"

static_assert(std::numeric_limits<float>::is_iec559, "records hold IEEE 754 singles");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "records are stored little-endian");

// One sports section, byte for byte as it stands in the data file.
#pragma pack(push, 1)
struct stud {
  char s_name[10];      // section name, NUL-terminated
  char FN_trainer[10];  // trainer's full name, NUL-terminated
  float delay_tr;       // duration of one training
  float cost_ts;        // cost of one lesson
  std::int16_t sprtmen_q;  // number of sportsmen
};
#pragma pack(pop)
static_assert(sizeof(stud) == 30, "a record is 30 bytes without gaps");

extern stud st;              // the one record buffer: every record read lands here, every row comes from here
inline constexpr int z = 30;  // the record size: every record read and write moves this many bytes

extern FileStream fin;   // the input stream: the text files, and the data file in the listing
extern FileStream fout;  // the report stream "l7_out.txt", open from the first stage to the last
extern FileStream io;    // the data-file stream "binary.bin"

// Ends the process with `status`: the standard output stream is written out,
// then io, fout and fin are closed in that order, then formatted standard
// output is written out and the terminal restored.
[[noreturn]] void end_process(int status);

// --- The report table ---

extern const char* const header[6];  // title, top border, two head lines, separator, bottom border
void p_header();                     // header[0] to header[4], each with a line end
void p();                            // the record in st as one 68-character row

// Writes to a stream: plain text, and the line end that also flushes.
void put(FileStream& s, const char* text);
void put(FileStream& s, const char* text, std::size_t n);
void endl_flush(FileStream& s);

// The number rules. Each writes into `out` (at least 32 bytes) and returns
// the length; no terminator is written.
std::size_t int_text(long long value, char* out);
std::size_t float_text(float value, char* out);

// --- The text input rules ---

inline constexpr int kEndOfInput = -1;  // peek's end-of-input marker

// Field read of capacity n: at most n - 1 bytes of one line and a NUL.
void read_field(FileStream& s, char* buf, std::size_t n);
// Number reads: the target is written only when a number was read.
void read_float(FileStream& s, float& target);
void read_int(FileStream& s, std::int16_t& target);
// The next byte (0..255) without consuming it, or kEndOfInput when the
// stream is not good or no byte is left.
int peek(FileStream& s);

// The length of a text field: up to its NUL, never beyond its `cap` bytes.
// Inline: the rows and the query index ask it for every record.
inline std::size_t field_len(const char* field, std::size_t cap) {
  std::size_t n = 0;
  while (n < cap && field[n]) ++n;
  return n;
}
// Byte equality of a stored field and a NUL-terminated name.
bool field_equals(const char* field, std::size_t cap, const char* name);
