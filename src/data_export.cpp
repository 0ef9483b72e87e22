#include "data_export.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include <unistd.h>

#include "error_box.h"
#include "exit_status.h"
#include "number_text.h"
#include "platform/caret.h"
#include "platform/charset.h"
#include "platform/cp866.h"
#include "platform/file.h"
#include "platform/file_lock.h"
#include "platform/process.h"
#include "platform/syscalls.h"
#include "platform/terminal.h"
#include "run_end.h"
#include "run_files.h"
#include "run_state.h"
#include "warnings.h"

namespace l7 {
namespace {

constexpr unsigned char kDelete = 0x7F;

// What a name's byte asks of each format, as bits.
enum ByteNeeds : unsigned char {
  kCsvQuotes = 1,    // the CSV field is quoted: a comma, a quote, CR or LF
  kCsvDoubled = 2,   // written twice inside the quotes: the quote itself
  kCaret = 4,        // a terminal acts on it: a C0 control other than TAB, LF and CR, or DEL
  kJsonEscape = 8,   // escaped in JSON: every control byte, DEL, the quote and the backslash
};

struct ByteTables {
  unsigned char needs[256];
  char utf8[256][4];  // the UTF-8 form of each code page 866 byte
  unsigned char utf8_length[256];
};

ByteTables make_tables() {
  ByteTables t{};
  for (unsigned b = 0; b < 256; ++b) {
    unsigned char need = 0;
    if (b == ',' || b == '"' || b == '\r' || b == '\n') need |= kCsvQuotes;
    if (b == '"') need |= kCsvDoubled;
    if (acts_on_terminal(static_cast<unsigned char>(b))) need |= kCaret;
    if (b < 0x20 || b == kDelete || b == '"' || b == '\\') need |= kJsonEscape;
    t.needs[b] = need;
    t.utf8_length[b] = static_cast<unsigned char>(put_utf8(static_cast<unsigned char>(b), t.utf8[b]) - t.utf8[b]);
  }
  return t;
}

const ByteTables kTables = make_tables();

char* put(char* out, const char* text, std::size_t n) {
  std::memcpy(out, text, n);
  return out + n;
}
template <std::size_t N>
char* put(char* out, const char (&text)[N]) {
  return put(out, text, N - 1);
}

// One byte of a name, in code page 866 or as UTF-8. The UTF-8 form is
// copied whole (four bytes, padded): a line has room for that.
char* put_byte(char* out, unsigned char b, bool utf8) {
  if (!utf8) {
    *out = static_cast<char>(b);
    return out + 1;
  }
  std::memcpy(out, kTables.utf8[b], 4);
  return out + kTables.utf8_length[b];
}

char* put_int(char* out, int value) { return std::to_chars(out, out + kExportNumberSize, value).ptr; }

// What the bytes of a name ask for, all together.
unsigned char needs_of(const unsigned char* name, std::size_t n) {
  unsigned char need = 0;
  for (std::size_t i = 0; i < n; ++i) need |= kTables.needs[name[i]];
  return need;
}

// A CSV field for a name: quoted only when it must be.
char* put_csv_name(char* out, const char* field, const ExportText& text, bool& lacked) {
  const unsigned char* name = reinterpret_cast<const unsigned char*>(field);
  std::size_t n = name_length(field);
  unsigned char need = needs_of(name, n);
  bool quoted = need & kCsvQuotes;
  unsigned char special = static_cast<unsigned char>(kCsvDoubled | (text.caret ? kCaret : 0));
  if (quoted) *out++ = '"';
  if (!text.lacked && !(need & special)) {  // the common name: its bytes as they are
    if (text.utf8) {
      for (std::size_t i = 0; i < n; ++i) out = put_byte(out, name[i], true);
    } else {
      out = put(out, field, n);
    }
    if (quoted) *out++ = '"';
    return out;
  }
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char b = name[i];
    if (text.lacked && text.lacked[b]) {
      *out++ = '?';
      lacked = true;
    } else if (!(need & special) || !(kTables.needs[b] & special)) {
      out = put_byte(out, b, text.utf8);
    } else if (b == '"') {
      out = put(out, "\"\"");
    } else {
      *out++ = kCaretSign;
      *out++ = caret_letter(b);
    }
  }
  if (quoted) *out++ = '"';
  return out;
}

// A JSON string for a name: code page 866 to UTF-8, every control byte and
// DEL escaped, so that nothing in it acts on a terminal either.
char* put_json_name(char* out, const char* field) {
  static constexpr char kHex[] = "0123456789abcdef";
  const unsigned char* name = reinterpret_cast<const unsigned char*>(field);
  std::size_t n = name_length(field);
  bool plain = !(needs_of(name, n) & kJsonEscape);
  *out++ = '"';
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char b = name[i];
    if (plain || !(kTables.needs[b] & kJsonEscape)) {
      out = put_byte(out, b, true);
      continue;
    }
    switch (b) {
      case '"': out = put(out, "\\\""); break;
      case '\\': out = put(out, "\\\\"); break;
      case '\b': out = put(out, "\\b"); break;
      case '\f': out = put(out, "\\f"); break;
      case '\n': out = put(out, "\\n"); break;
      case '\r': out = put(out, "\\r"); break;
      case '\t': out = put(out, "\\t"); break;
      default:
        out = put(out, "\\u00");
        *out++ = kHex[b >> 4];
        *out++ = kHex[b & 15];
    }
  }
  *out++ = '"';
  return out;
}

char* put_json_float(char* out, float value) {
  if (!std::isfinite(value)) return put(out, "null");
  return out + shortest_float_text(value, out);
}

// Names of the fields in warnings, as the header names them.
constexpr const char* kNameFields[] = {"section", "trainer"};

// The output: lines gather in a large buffer that goes to the descriptor
// whole; the CSV is converted on the way when its charset is not code page
// 866. The first write that fails stops all further output.
class Output {
 public:
  static constexpr std::size_t kSize = 1 << 20;

  Output(int fd, Converter* converter)
      : fd_(fd), converter_(converter), buf_(new char[kSize]), converted_(converter ? new char[kSize] : nullptr) {}

  // Room for one more line.
  char* room() {
    if (kSize - len_ < kExportLineSize) flush();
    return buf_.get() + len_;
  }
  void wrote(std::size_t n) { len_ += n; }
  void add(const char* text, std::size_t n) {
    std::memcpy(room(), text, n);
    wrote(n);
  }

  // Hands everything held to the descriptor; false once a write failed.
  bool flush() {
    std::size_t n = len_;
    len_ = 0;
    if (error_ != 0) return false;
    if (!converter_) {
      error_ = write_fully(fd_, buf_.get(), n);
      return error_ == 0;
    }
    const char* in = buf_.get();
    while (n > 0 && error_ == 0) {
      std::size_t before = n;
      std::size_t made = converter_->convert(&in, &n, converted_.get(), kSize, true);
      error_ = write_fully(fd_, converted_.get(), made);
      if (made == 0 && n == before) break;  // cannot happen: every round moves
    }
    return error_ == 0;
  }
  int error() const { return error_; }

 private:
  int fd_;
  Converter* converter_;
  std::unique_ptr<char[]> buf_;
  std::unique_ptr<char[]> converted_;
  std::size_t len_ = 0;
  int error_ = 0;
};

void warn_lacked(unsigned long long number, const char* field, const char* charset) {
  static constexpr auto kRecord = cp866("l7: binary.bin, запись ");
  static constexpr auto kField = cp866(", поле ");
  static constexpr auto kNone = cp866(": символы, которых нет в ");
  static constexpr auto kShown = cp866(", выгружены как ?\n");
  char digits[kExportNumberSize];
  std::size_t n = static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, number).ptr - digits);
  std::string line(kRecord.c_str(), kRecord.size);
  line.append(digits, n).append(kField.c_str(), kField.size).append(field);
  line.append(kNone.c_str(), kNone.size).append(charset).append(kShown.c_str(), kShown.size);
  stderr_write(line.data(), line.size());
}

void warn_trailing(std::size_t bytes) {
  static constexpr auto kNotExported = cp866(", она не выгружена\n");
  std::string line = "l7: " + trailing_piece_text(kDataFileName, bytes) + kNotExported.c_str();
  stderr_write(line.data(), line.size());
}

// The records read so far, a piece of one at the end left for the next read.
constexpr std::size_t kReadSize = kRecordSize * 32768;

}  // namespace

int standard_output_failed(int error) {
  static constexpr auto kWriteError = cp866("Ошибка записи в стандартный вывод");
  static constexpr auto kStdout = cp866("стандартный вывод");
  if (error != EPIPE) {
    show_error_box(kWriteError.c_str());
    show_reason_line(kStdout.c_str(), error_text(error));
  }
  return kExitReportWrite;
}

std::size_t csv_line(const Record& rec, const ExportText& text, char* out, unsigned& lacked_names) {
  char* at = out;
  bool lacked[2] = {false, false};
  at = put_csv_name(at, rec.section, text, lacked[0]);
  *at++ = ',';
  at = put_csv_name(at, rec.trainer, text, lacked[1]);
  *at++ = ',';
  at += shortest_float_text(rec.duration, at);
  *at++ = ',';
  at += shortest_float_text(rec.lesson_cost, at);
  *at++ = ',';
  at = put_int(at, rec.sportsmen);
  at = put(at, "\r\n");
  lacked_names = (lacked[0] ? 1u : 0u) | (lacked[1] ? 2u : 0u);
  return static_cast<std::size_t>(at - out);
}

std::size_t json_line(const Record& rec, char* out) {
  char* at = put(out, "{\"section\":");
  at = put_json_name(at, rec.section);
  at = put(at, ",\"trainer\":");
  at = put_json_name(at, rec.trainer);
  at = put(at, ",\"duration\":");
  at = put_json_float(at, rec.duration);
  at = put(at, ",\"lesson_cost\":");
  at = put_json_float(at, rec.lesson_cost);
  at = put(at, ",\"sportsmen\":");
  at = put_int(at, rec.sportsmen);
  at = put(at, "}\n");
  return static_cast<std::size_t>(at - out);
}

int export_data_file(ExportFormat format, const char* csv_charset, int out_fd) {
  static constexpr auto kNoData = cp866("Ошибка открытия бинарного файла для чтения");
  File data;
  if (int error = data.open(kDataFileName, File::Read)) {
    show_open_failure(kNoData.c_str(), kDataFileName, open_failed(kDataFileName, error));
    return kExitListData;
  }
  // The data file serves as in a run: a regular file, and none that the
  // export writes into.
  FileIdentity id;
  OpenRefusal why = check_role(data.descriptor(), kDataFileName, id);
  if (!why.refused()) why.stream = standard_streams_of(id);
  if (why.refused()) {
    show_open_failure(kNoData.c_str(), kDataFileName, why);
    return kExitListData;
  }
  // Where no lock is to be had (a file system without locks), the file is
  // read unlocked.
  FileLock lock;
  if (lock.take_shared(data.descriptor()) == FileLock::Outcome::HeldByAnother) {
    show_another_run(kDataFileName);
    return kExitAnotherRun;
  }

  bool csv = format == ExportFormat::kCsv;
  ExportText text;
  text.caret = csv && isatty(out_fd) != 0;
  bool lacked[256] = {};
  // UTF-8 is written as such; another charset than code page 866 is
  // converted on the way out, what it lacks marked first.
  std::unique_ptr<Converter> converter;
  text.utf8 = csv && same_charset(csv_charset, "UTF-8");
  if (csv && !text.utf8 && !same_charset(csv_charset, "CP866")) {
    converter.reset(new Converter("CP866", csv_charset));
    if (find_lacked_bytes(csv_charset, lacked)) text.lacked = lacked;
  }
  Output output(out_fd, converter.get());
  if (csv) output.add(kCsvHeader, sizeof kCsvHeader - 1);

  bool incomplete = false;
  std::unique_ptr<char[]> buf(new char[kReadSize]);
  std::size_t held = 0;  // bytes at the front of buf
  unsigned long long number = 0;
  for (;;) {
    long got = data.read(buf.get() + held, kReadSize - held);
    if (got < 0) {
      int error = errno;
      if (!output.flush()) return standard_output_failed(output.error());
      show_read_failure(kDataFileName, error);
      return kExitReadError;
    }
    if (got == 0) break;
    held += static_cast<std::size_t>(got);
    std::size_t whole = held - held % kRecordSize;
    for (std::size_t at = 0; at < whole; at += kRecordSize) {
      Record rec;
      std::memcpy(&rec, buf.get() + at, kRecordSize);
      ++number;
      char* line = output.room();
      if (!csv) {
        output.wrote(json_line(rec, line));
        continue;
      }
      unsigned lacked_names = 0;
      output.wrote(csv_line(rec, text, line, lacked_names));
      for (unsigned k = 0; k < 2; ++k) {
        if (!(lacked_names & (1u << k))) continue;
        warn_lacked(number, kNameFields[k], csv_charset);
        incomplete = true;
      }
    }
    if (output.error() != 0) return standard_output_failed(output.error());
    std::memmove(buf.get(), buf.get() + whole, held - whole);
    held -= whole;
  }
  if (!output.flush()) return standard_output_failed(output.error());
  if (held > 0) {
    warn_trailing(held);
    incomplete = true;
  }
  return incomplete ? kExitInputNotRead : kExitOk;
}

void answer_export_option(const char* arg, const char* csv_charset, bool stdout_closed) {
  ExportFormat format;
  if (std::strcmp(arg, "--csv") == 0) {
    format = ExportFormat::kCsv;
  } else if (std::strcmp(arg, "--json") == 0) {
    format = ExportFormat::kJson;
  } else {
    return;
  }
  // An output that was closed takes nothing: the export would be lost.
  if (stdout_closed) end_run(standard_output_failed(EBADF));
  // Neither the data file nor a report a run holds takes the export.
  refuse_streams_into({{kDataFileName, kExitListData}, {kReportName, kExitListData}});
  end_run(export_data_file(format, csv_charset, 1));
}

}  // namespace l7
