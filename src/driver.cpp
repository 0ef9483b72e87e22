#include "driver.h"

#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/cp866.h"
#include "prnbrdr.h"
#include "stages.h"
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

bool info_option(const char* arg) {
  static constexpr auto kUsage = cp866(
      "Использование: l7 [ПАРАМЕТР]\n"
      "\n"
      "Создаёт файл данных binary.bin из crat.dat, выводит его, дополняет записями\n"
      "из add.dat, ищет тренеров по find01.dat и секции по find02.dat, исправляет\n"
      "стоимость занятий по doedit.dat и выводит файл ещё раз. Все таблицы и ответы\n"
      "пишутся в отчёт l7_out.txt. Файлы берутся из текущего каталога; текстовые\n"
      "файлы и отчёт записаны в кодовой странице 866.\n"
      "\n"
      "Любой ПАРАМЕТР включает режим отладки: на экран выводятся имена до и после\n"
      "удаления пробелов.\n"
      "\n"
      "  -h, --help   показать эту справку и выйти\n"
      "  --version    показать версию и выйти\n");
  if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
    out_write(kUsage.c_str(), kUsage.size);
  } else if (std::strcmp(arg, "--version") == 0) {
    out("l7 1.0.0\n");
  } else {
    return false;
  }
  out_flush();
  return true;
}

int main(int argc, char** params) {
  static constexpr auto kNoReport = cp866("Ошибка при открытии файла результатов");
  static constexpr auto kReportWrite = cp866("Ошибка записи в файл результатов");
  static constexpr auto kDone = cp866("\nОбработка данных успешно завершена!");
  static constexpr auto kQuestion = cp866("\nОткрыть файл результатов? (Y/N)");

  console_start();
  if (argc > 1 && info_option(params[1])) end_process(kExitOk);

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
