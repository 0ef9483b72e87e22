#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/cp866.h"
#include "prnbrdr.h"
#include "stages.h"
#include "usage.h"
#include "store.h"

namespace {

constexpr char kReport[] = "l7_out.txt";
constexpr int kGreen = 2;
constexpr int kLightGrey = 7;

void out(const char* text) { out_write(text, std::strlen(text)); }

void out_endl_flush() {
  out_write("\n", 1);
  out_flush();
}

}  // namespace

int main(int argc, char** params) {
  static constexpr auto kNoReport = cp866("Ошибка при открытии файла результатов");
  static constexpr auto kReportWrite = cp866("Ошибка записи в файл результатов");
  static constexpr auto kDone = cp866("\nОбработка данных успешно завершена!");
  static constexpr auto kQuestion = cp866("\nОткрыть файл результатов? (Y/N)");

  console_start();
  if (argc > 1 && l7::answer_info_option(params[1])) end_process(kExitOk);

  clear_screen();
  fout.open(kReport, FileStream::TextWrite);
  if (fout.unusable()) {
    pri(kNoReport.c_str());
    read_key();
    end_process(kExitReport);
  }

  short debug = 0;
  if (argc > 1) {
    std::string arg = to_cp866(params[1]);
    filter_(arg.data(), 1);
    char num[32];
    out("PARAM = ");
    out(arg.c_str());
    out("  ");
    out_write(num, int_text(static_cast<long long>(std::strlen(arg.c_str())), num));
    out_endl_flush();
    debug = 1;
    out("DEBUG = ");
    out("1");
    out_endl_flush();
  }

  crat(debug);
  read_fs();
  add_();
  read_fs();
  find01(debug);
  find02(debug);
  editor_(debug);
  read_fs();

  fout.close();
  if (fout.write_failed()) {
    pri(kReportWrite.c_str());
    end_process(kExitReportWrite);
  }

  set_text_color(kLightGrey);
  console_write("\n");
  set_text_color(kGreen);
  console_write(kDone.c_str(), kDone.size);
  set_text_color(kLightGrey);
  console_write("\n");
  fmt_write(kQuestion.c_str(), kQuestion.size);

  int key;
  do {
    key = read_key();
    if (key == kKeyEnd) key = 'N';  // a closed input answers no
  } while (key != 'y' && key != 'Y' && key != 'n' && key != 'N');
  if (key == 'y' || key == 'Y') run_editor(kReport);
  end_process(kExitOk);
}
