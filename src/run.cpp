
#include "run.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>
#include <string>

#include "check.h"
#include "data_export.h"
#include "data_import.h"
#include "error_box.h"
#include "exit_status.h"
#include "number_text.h"
#include "platform/charset.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "platform/cp866.h"
#include "platform/editor.h"
#include "listing.h"
#include "loading.h"
#include "name_echo.h"
#include "queries.h"
#include "run_end.h"
#include "run_files.h"
#include "run_state.h"
#include "settings.h"
#include "text_input.h"
#include "usage.h"
#include "work_pool.h"

namespace l7 {
namespace {

void out(const char* text) { out_write(text, std::strlen(text)); }

void out_line_flushed() {
  out_write("\n", 1);
  out_flush();
}

// Any argument switches debug mode on: it is trimmed and echoed, then shown
// with its length, and the mode is announced.
void take_argument(const char* arg_text) {
  std::string arg = from_terminal_charset(arg_text);
  trim_name_echoed(arg.data());
  char num[32];
  out("PARAM = ");
  out(arg.c_str());
  out("  ");
  out_write(num, int_text(static_cast<long long>(std::strlen(arg.c_str())), num));
  out_line_flushed();
  out("DEBUG = ");
  out("1");
  out_line_flushed();
}

// Waits for one of y, Y, n, N; a closed input answers no. After a stop and
// continue the question (`again`, without the line end before it) is shown
// once more.
bool wants_report_opened(const char* again, std::size_t again_size) {
  int key;
  do {
    key = read_key();
    if (key == kKeyInterrupted) console_ask_again(again, again_size);
    if (key == kKeyEnd) key = 'N';
  } while (key != 'y' && key != 'Y' && key != 'n' && key != 'N');
  return key == 'y' || key == 'Y';
}

void console_text(const char* text) { console_write(text); }
template <std::size_t N>
void console_text(const Cp866Text<N>& text) {
  console_write(text.c_str(), text.size);
}
void console_text(const std::string& native) { console_write_native(native.c_str(), native.size()); }

// One line in light grey: code page 866 texts, and text already in the
// terminal's charset (the user's command, the system's reasons) as strings.
template <class... Parts>
void editor_line(const Parts&... parts) {
  set_text_color(kLightGrey);
  console_line_begin();
  (console_text(parts), ...);
  console_line_end();
  console_write("\r\n", 2);
}

// What the screen says while a copy for the editor, or its way back, takes
// longer than a moment.
void editor_progress(EditProgress progress) {
  static constexpr auto kCopying = cp866("Готовится копия отчёта для редактора...");
  static constexpr auto kWritingBack = cp866("Правка записывается в отчёт...");
  if (progress == EditProgress::Done) {
    console_note_end();
    return;
  }
  set_text_color(kLightGrey);
  if (progress == EditProgress::Copying)
    console_note_begin(kCopying.c_str(), kCopying.size);
  else
    console_note_begin(kWritingBack.c_str(), kWritingBack.size);
}

// `value` in `digits` hexadecimal digits, capitals.
std::string hex(unsigned long value, int digits) {
  std::string text(static_cast<std::size_t>(digits), '0');
  for (int k = digits - 1; k >= 0; --k, value >>= 4) text[static_cast<std::size_t>(k)] = "0123456789ABCDEF"[value & 15];
  return text;
}

// Bytes by their numbers: "0xFF 0xFE".
std::string byte_numbers(const std::string& bytes) {
  std::string shown;
  for (char b : bytes) shown += (shown.empty() ? "0x" : " 0x") + hex(static_cast<unsigned char>(b), 2);
  return shown;
}

// The first character of an edit that the report's charset lacks, as the
// line names it: itself, and in UTF-8 its code point; one a terminal would
// act on (a C1 control) by its number alone.
std::string shown_character(const std::string& bytes) {
  if (same_charset(terminal_charset(), "UTF-8")) {
    char32_t c = static_cast<unsigned char>(bytes[0]) & (0x7Fu >> bytes.size());
    for (std::size_t k = 1; k < bytes.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(bytes[k]) & 0x3Fu);
    std::string code = "U+" + hex(c, c > 0xFFFF ? 6 : 4);
    return c < 0xA0 ? code : "\"" + bytes + "\" (" + code + ")";
  }
  for (char ch : bytes) {
    unsigned char b = static_cast<unsigned char>(ch);
    if (b < 0x20 || (b >= 0x7F && b < 0xA0)) return byte_numbers(bytes);
  }
  return "\"" + bytes + "\"";
}

// The report in the editor: itself when it is in the terminal's charset,
// else a copy in that charset, whose changes come back into the report.
// False, after a line that says what failed, when the editor could not be
// run, failed, or its edit could not be written back. A deadly signal that
// comes meanwhile ends the program once the edit has come back.
bool open_in_editor() {
  static constexpr auto kNoEditor = cp866("Редактор не найден (VISUAL, EDITOR, PATH)");
  static constexpr auto kNotStarted = cp866("Редактор не запущен: ");
  static constexpr auto kNotFound = cp866("Команда редактора не найдена: ");
  static constexpr auto kNotRun = cp866("Команда редактора не запускается: ");
  static constexpr auto kGone = cp866(" удалён во время запуска; редактор не запущен");
  static constexpr auto kReplaced = cp866(" заменён другим файлом во время запуска; редактор не запущен");
  static constexpr auto kCopyNotMade = cp866("Копия отчёта для редактора не создана: ");
  static constexpr auto kCopyNotRead = cp866("Правка не прочитана: ");
  static constexpr auto kNotRegular = cp866("не обычный файл");
  static constexpr auto kNotConverted = cp866("Правка не перекодирована в ");
  static constexpr auto kNotSaved = cp866("Правка не записана: ");
  static constexpr auto kNoCharacter = cp866("Правка не записана: в ");
  static constexpr auto kNoCharacterIs = cp866(" нет знака ");
  static constexpr auto kOnLine = cp866(" (строка ");
  static constexpr auto kBadBytes = cp866("Правка не записана: в строке ");
  static constexpr auto kBadBytesAre = cp866(", не текст в ");
  static constexpr auto kBadByte = cp866(" есть байт ");
  static constexpr auto kExited = cp866("Редактор завершился с кодом ");
  static constexpr auto kKilled = cp866("Редактор завершён сигналом ");
  static constexpr auto kUnchanged = cp866("; отчёт в ");
  static constexpr auto kUnchangedEnd = cp866(" не изменён");
  static constexpr auto kSavedBeside = cp866(", правка сохранена в ");
  static constexpr auto kInCharset = cp866(" в кодировке ");
  static constexpr auto kLostBeside = cp866(", правка не сохранена: ");
  static constexpr auto kSavedByEditor = cp866(" сохранён редактором");
  static constexpr auto kChanged = cp866(" изменён другой программой во время правки; ");
  static constexpr auto kSavedAs = cp866("правка сохранена в ");
  static constexpr auto kNotSavedAs = cp866("правка не сохранена: ");
  static constexpr auto kAtOnce = cp866(
      "Редактор завершился сразу и не изменил копию отчёта; графическому редактору нужен его параметр "
      "ожидания (обычно --wait)");
  const char* charset = text_charset_name(run.settings);
  EditRequest request;
  request.file = kReportName;
  request.identity = run.report_identity;
  request.file_charset = charset;
  request.screen_charset = terminal_charset();
  request.terminal_io = keys_from_terminal();
  request.progress = editor_progress;
  EditEnd end = edit_file(request);

  std::string reason = end.error ? error_text(end.error) : "";
  std::string edited = std::string(kReportName) + kEditedSuffix;
  // Where the edit went, after the report that stayed as it was.
  std::string kept_reason = end.kept == EditKept::Lost ? error_text(end.kept_error) : "";
  auto kept_line = [&](const auto& first, const auto&... rest) {
    switch (end.kept) {
      case EditKept::Nothing:
        editor_line(first, rest..., kUnchanged, kReportName, kUnchangedEnd);
        break;
      case EditKept::Beside:
        editor_line(first, rest..., kUnchanged, kReportName, kUnchangedEnd, kSavedBeside, edited.c_str());
        break;
      case EditKept::BesideAsTyped:
        editor_line(first, rest..., kUnchanged, kReportName, kUnchangedEnd, kSavedBeside, edited.c_str(), kInCharset,
                    std::string(terminal_charset()));
        break;
      case EditKept::Lost:
        editor_line(first, rest..., kUnchanged, kReportName, kUnchangedEnd, kLostBeside, kept_reason);
        break;
    }
  };
  bool copied = !same_charset(charset, terminal_charset());
  char number[32];
  number[int_text(end.failure == EditFailure::Unconvertible ? end.unconverted_line : end.exit_status, number)] = '\0';
  switch (end.failure) {
    case EditFailure::None:
      if (end.returned_at_once) editor_line(kAtOnce);
      break;
    case EditFailure::NoEditor:
      editor_line(kNoEditor, kUnchanged, kReportName, kUnchangedEnd);
      break;
    case EditFailure::CommandNotFound:
      editor_line(kNotFound, end.command, kUnchanged, kReportName, kUnchangedEnd);
      break;
    case EditFailure::CommandNotRun:
      editor_line(kNotRun, end.command, kUnchanged, kReportName, kUnchangedEnd);
      break;
    case EditFailure::NotStarted:
      editor_line(kNotStarted, reason, kUnchanged, kReportName, kUnchangedEnd);
      break;
    case EditFailure::FileGone:
      editor_line(kReportName, kGone);
      break;
    case EditFailure::FileReplaced:
      editor_line(kReportName, kReplaced);
      break;
    case EditFailure::CopyNotMade:
    case EditFailure::CopyNotRead: {
      auto line = [&](const auto& what) {
        if (end.not_regular)
          editor_line(what, kNotRegular, kUnchanged, kReportName, kUnchangedEnd);
        else
          editor_line(what, reason, kUnchanged, kReportName, kUnchangedEnd);
      };
      if (end.failure == EditFailure::CopyNotMade)
        line(kCopyNotMade);
      else
        line(kCopyNotRead);
      break;
    }
    case EditFailure::NotConvertedBack:
      editor_line(kNotConverted, charset, kUnchanged, kReportName, kUnchangedEnd);
      break;
    case EditFailure::Unconvertible:
      if (end.unconverted_bytes)
        kept_line(kBadBytes, number, kBadByte, byte_numbers(end.unconverted), kBadBytesAre,
                  std::string(terminal_charset()));
      else
        kept_line(kNoCharacter, charset, kNoCharacterIs, shown_character(end.unconverted), kOnLine, number, ")");
      break;
    case EditFailure::EditorFailed:
    case EditFailure::EditorKilled: {
      // Without a copy the editor wrote the report itself, or left it.
      auto failed_line = [&](const auto& what, const std::string& how) {
        if (copied)
          kept_line(what, how);
        else if (end.file_saved)
          editor_line(what, how, "; ", kReportName, kSavedByEditor);
        else
          editor_line(what, how, kUnchanged, kReportName, kUnchangedEnd);
      };
      if (end.failure == EditFailure::EditorKilled)
        failed_line(kKilled, signal_name(end.killed_by));
      else
        failed_line(kExited, number);
      break;
    }
    case EditFailure::NotSaved:
      editor_line(kNotSaved, reason, kUnchanged, kReportName, kUnchangedEnd);
      break;
    case EditFailure::FileChanged:
      if (end.kept == EditKept::Lost)
        editor_line(kReportName, kChanged, kNotSavedAs, kept_reason);
      else
        editor_line(kReportName, kChanged, kSavedAs, edited.c_str());
      break;
  }
  // The signal passed on to the editor ends the program, once the caller's
  // hold on the deadly signals is let go.
  if (end.signal) raise(end.signal);
  return end.failure == EditFailure::None;
}

// The report could not be opened: the box, the reason, and a key before
// the run ends.
[[noreturn]] void report_open_failed(const OpenRefusal& why) {
  static constexpr auto kNoReport = cp866("Ошибка при открытии файла результатов");
  static constexpr auto kPressKey = cp866("Нажмите любую клавишу...");
  if (run.report.is_open()) run.report.close();  // nothing was written: the file stays as it was
  show_open_failure(kNoReport.c_str(), kReportName, why);
  console_write(kPressKey.c_str(), kPressKey.size);
  while (read_key() == kKeyInterrupted) {
  }
  console_write("\r\n", 2);
  end_run(kExitReport);
}


}  // namespace

const Stage kRunOrder[] = {
    {"create", create_data_file},
    {"list", [](bool) { list_data_file(); }},
    {"append", [](bool) { append_records(); }},
    {"list",  // the query stages come next
     [](bool) {
       RecordSearch::Wanted wanted = wanted_by_query_stages();
       list_data_file(&wanted);
     }},
    {"find_by_trainer", find_by_trainer},
    {"find_by_section_and_cost", find_by_section_and_cost},
    {"correct_costs", correct_costs},
    {"list", [](bool) { list_data_file(); }},
};
const std::size_t kRunLength = sizeof kRunOrder / sizeof kRunOrder[0];

const Stage* find_stage(const char* name) {
  for (const Stage& s : kRunOrder)
    if (std::strcmp(s.name, name) == 0) return &s;
  return nullptr;
}

void take_settings() {
  run.settings = read_settings();
  if (!run.settings.invalid.empty()) {
    stderr_write(run.settings.invalid.data(), run.settings.invalid.size());
    end_run(kExitBadSetting);
  }
  run.pool.set_threads(run.settings.threads);
  // With one thread everything runs on the calling thread, the writes too.
  run.background_writes = run.pool.threads() > 1;
}

int run_program(int argc, char** argv) {
  static constexpr auto kReportWrite = cp866("Ошибка записи в файл результатов");
  static constexpr auto kDone = cp866("\nОбработка данных успешно завершена!");
  static constexpr auto kNotAllRead = cp866("\nОбработка данных завершена, но не все данные прочитаны!");
  static constexpr auto kQuestion = cp866("\nОткрыть файл результатов? (Y/N)");

  unsigned closed = open_missing_standard_descriptors();
  at_deadly_signal(write_out_at_signal);
  console_start();
  if (argc > 1 && answer_info_option(argv[1])) return kExitOk;
  if (argc > 1 && refuse_unknown_option(argv[1])) return kExitBadSetting;
  if (refuse_further_argument(argc, argv)) return kExitBadSetting;
  take_settings();
  // The CSV is text for the user's tools: in the screen's charset, as the
  // locale gives it; L7_TEXT_CHARSET is the input files' and the report's,
  // so the import writes the records in it.
  if (argc > 1) answer_export_option(argv[1], terminal_charset(), (closed & 2u) != 0);
  if (argc > 1)
    answer_import_option(argv[1], {terminal_charset(), text_charset_name(run.settings)}, (closed & 2u) != 0);
  // Screen text and answers must never land in the run's own files.
  refuse_streams_into({{kReportName, kExitReport}, {kDataFileName, kExitCreateData}});
  if (argc > 1 && std::strcmp(argv[1], "--check") == 0) return check_input_files();

  clear_screen();
  // The locks last to the end of the process, the editor included, so that
  // no second run writes the files while an edit may still come back.
  OpenRefusal why = open_report();
  if (why.refused()) report_open_failed(why);

  bool debug = argc > 1;
  if (debug) take_argument(argv[1]);

  for (std::size_t i = 0; i < kRunLength; ++i) kRunOrder[i].perform(debug);

  run.report.close();
  if (run.report.write_failed()) {
    show_error_box(kReportWrite.c_str());
    show_reason_line(kReportName, error_text(run.report.error()));
    end_run(kExitReportWrite);
  }

  set_text_color(kLightGrey);
  console_write("\n");
  if (run.input_not_read) {
    set_text_color(kYellow);
    console_write(kNotAllRead.c_str(), kNotAllRead.size);
  } else {
    set_text_color(kGreen);
    console_write(kDone.c_str(), kDone.size);
  }
  set_text_color(kLightGrey);
  console_write("\n");
  fmt_write(kQuestion.c_str(), kQuestion.size);
  console_show_question(kQuestion.c_str(), kQuestion.size);

  bool wants_editor = wants_report_opened(kQuestion.c_str() + 1, kQuestion.size - 1);
  console_answer_taken();
  bool edit_failed = false;
  if (wants_editor) {
    fmt_flush();
    // From here on a deadly signal waits until the edit has come back and
    // its copy is gone; then the program ends by it.
    DeadlySignalsHeld held;
    edit_failed = !open_in_editor();
  }
  return edit_failed ? kExitEditor : run.input_not_read ? kExitInputNotRead : kExitOk;
}

}  // namespace l7

