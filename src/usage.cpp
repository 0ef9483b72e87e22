/*
 * Compares one argument byte for byte with the information options and, on a match, writes the
 * help or the version text and flushes it; the return value tells the caller whether the argument
 * was answered that way.
 */
#include "usage.h"

#include <cstring>

#include "platform/console.h"
#include "platform/cp866.h"

namespace l7 {

bool answer_info_option(const char* arg) {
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
    // The length is counted by hand, line feed included: 9 bytes here, but 10 for a version such
    // as 1.0.10.
    out_write("l7 1.0.0\n", 9);
  } else {
    return false;
  }
  out_flush();
  return true;
}

}  // namespace l7
