"""Input that never changes quietly. Each case is a few bytes of one input
file, the four others plain; the run is made in code page 866 and, where the
case applies, through L7_TEXT_CHARSET (UTF-8 and CP1251). For each: the
warning lines, the status, and the report and the data file as the program
wrote them before it gave these warnings (recorded digests, or the build
named by L7_BASELINE_BIN); then `l7 --check` on the same files names the
same lines, with the same status.

  L7_BASELINE_BIN=old/l7 python3 test_input_warnings.py --record
rewrites the digests from that build."""

import hashlib
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from l7run import (  # noqa: E402
    BIN, COMPLETION, NOT_ALL_READ, QUESTION, Rec, _env, read_bytes, scratch)

HERE = os.path.dirname(os.path.abspath(__file__))
DIGESTS = os.path.join(HERE, "input_warnings.sha256")
BASELINE = os.environ.get("L7_BASELINE_BIN")

GOOD = Rec("Бокс", "Петров", "2", "150.5", "8")  # lines 1-5
NEXT = Rec("Теннис", "Сидорова", "1.25", "350", "10")
FILES = {
    "crat.dat": GOOD.lines() + NEXT.lines(),
    "add.dat": Rec("Шахматы", "Орлова", "3", "90", "6").lines(),
    "find01.dat": "Петров\n",
    "find02.dat": "Бокс\n100\n",
    "doedit.dat": "Бокс\n175\n",
}

# How a case's files are written and read: the encoding of the files and
# the value of L7_TEXT_CHARSET (None: unset).
CHARSETS = {"866": ("cp866", None), "UTF-8": ("utf-8", "UTF-8"), "CP1251": ("cp1251", "CP1251"),
            "UTF-16LE": ("utf-16-le", "UTF-16LE")}
ALL = ("866", "UTF-8", "CP1251")
THROUGH = ("UTF-8", "CP1251")

LACKING = 'символы, которых нет в кодовой странице 866, прочитаны как "?"'
UTF8_HINT = "файл похож на UTF-8: задайте L7_TEXT_CHARSET=UTF-8"
MARK_HINT = "файл начинается с метки порядка байтов UTF-8: задайте L7_TEXT_CHARSET=UTF-8"
BOX_HINT = ("в имени знаки псевдографики: файл, вероятно, не в кодовой странице 866; задайте его кодировку, "
            "например L7_TEXT_CHARSET=CP1251 или KOI8-R")
OCTAL_8 = 'число спортсменов "08" прочитано как 0 (с ведущим 0 число восьмеричное)'


def invalid(charset):
    return 'байты не в кодировке %s прочитаны как "?"' % charset


def octal_records(n):
    return "".join(Rec("Бокс", "Петров", "2", "1", "08").lines() for _ in range(n))


# (case, file, content, charsets, warnings, check-only information). The
# content is text, encoded as the charset says, or a function of the
# charset giving bytes. A warning is (line, text); (None, "count|tail") is
# the line with the count of the rest. {cs} in a text is the charset's name.
CASES = [
    # Numbers that are not what the digits say.
    ("sportsmen out of range", "crat.dat", GOOD.lines() + Rec("Теннис", "Сидорова", "1", "2", "40000").lines(), ALL,
     [(10, 'число спортсменов "40000" прочитано как -25536 (вне -32768..32767)')], []),
    # The edges of the count's range: within it nothing is said.
    ("sportsmen at the top of the range", "crat.dat", GOOD.lines() + Rec("Теннис", "Сидорова", "1", "2", "32767").lines(),
     ("866",), [], []),
    ("sportsmen just above the range", "crat.dat", GOOD.lines() + Rec("Теннис", "Сидорова", "1", "2", "32768").lines(),
     ("866",), [(10, 'число спортсменов "32768" прочитано как -32768 (вне -32768..32767)')], []),
    ("sportsmen at the bottom of the range", "crat.dat",
     GOOD.lines() + Rec("Теннис", "Сидорова", "1", "2", "-32768").lines(), ("866",), [], []),
    ("sportsmen just below the range", "crat.dat",
     GOOD.lines() + Rec("Теннис", "Сидорова", "1", "2", "-32769").lines(), ("866",),
     [(10, 'число спортсменов "-32769" прочитано как 32767 (вне -32768..32767)')], []),
    ("octal cut short", "add.dat", Rec("Бокс", "Кузнецов", "1.5", "180", "08 человек").lines(), ALL,
     [(5, OCTAL_8)], []),
    ("decimal comma", "find02.dat", "Бокс\n12,5\n", ALL,
     [(2, 'наименьшая стоимость "12,5" прочитана как 12 (дробная часть через запятую)')], []),
    ("second point", "doedit.dat", "Бокс\n1.5.3\n", ALL,
     [(2, 'новая стоимость "1.5.3" прочитана как 1.5 (вторая точка)')], []),
    ("point in sportsmen", "crat.dat", Rec("Бокс", "Петров", "2", "1", "12.5").lines(), ALL,
     [(5, 'число спортсменов "12.5" прочитано как 12 (дробное число вместо целого)')], []),
    ("beyond single", "doedit.dat", "Бокс\n-1e39\n", ALL,
     [(2, 'новая стоимость "-1e39" прочитана как -3.402823e+38 (вне пределов одинарной точности)')], []),
    ("comma then the pass fails", "crat.dat", Rec("Бокс", "Петров", "2", "300,75", "8").lines(), ALL,
     [(4, 'стоимость занятия "300,75" прочитана как 300 (дробная часть через запятую); '
          'число спортсменов не прочитано: ",75" вместо числа; строка 1 и далее не прочитаны')], []),
    ("remark and other bases", "crat.dat",
     Rec("Бокс", "Петров", "2", "1", "12 человек").lines() + Rec("Бег", "Орлов", "1", "2", "0x1F").lines() +
     Rec("Лыжи", "Ким", "1", "2", "012").lines(), ALL,
     [], [(10, 'число спортсменов "0x1F" прочитано как 31 (шестнадцатеричное)'),
          (15, 'число спортсменов "012" прочитано как 10 (восьмеричное)')]),
    ("query not read", "find02.dat", "Бокс\n100\nТеннис\nabc\n", ALL,
     [(4, 'наименьшая стоимость не прочитана: "abc" вместо числа; '
          'запрос выполнен со стоимостью предыдущего запроса 100; строка 3 и далее не прочитаны')], []),
    # A line longer than its field in a record file: told at its line, as
    # its item, with its limit, and there what became of the rest.
    ("section of 9 in a record", "crat.dat", GOOD.lines() + Rec("Баскетбол", "Ким", "1", "2", "3").lines(), ALL,
     [(6, 'название секции "Баскетбол" длиннее 8 знаков; длительность тренировки не прочитана: "Ким" вместо числа; '
          'строка 6 и далее не прочитаны')], []),
    ("section of 15 in a record", "add.dat", Rec("Художественная", "Иванов", "1", "2", "3").lines(), ALL,
     [(1, 'название секции "Художественная" длиннее 8 знаков; длительность тренировки не прочитана: "Иванов" '
          'вместо числа; строка 1 и далее не прочитаны')], []),
    ("trainer of 10 in a record", "crat.dat", Rec("Бокс", "Толстоухов", "1", "2", "3").lines(), ALL,
     [(2, 'ФИО тренера "Толстоухов" длиннее 9 знаков; длительность тренировки не прочитана: "в" вместо числа; '
          'строка 1 и далее не прочитаны')], []),
    ("a duration in words", "crat.dat", "Бокс\nПетров\n2 часа\n100\n5\n", ALL,
     [(3, 'длительность тренировки: после числа текст "часа"; стоимость занятия не прочитана: "часа" вместо числа; '
          'строка 1 и далее не прочитаны')], []),
    # The remark of 79 leaves its line end to the next record, which begins there.
    ("a remark of 79", "crat.dat", Rec("Бокс", "Петров", "2", "1", "3" + " " * 79).lines() + NEXT.lines(), ("866",),
     [(5, 'примечание "                        ..." длиннее 78 знаков'),
      (7, 'длительность тренировки не прочитана: "Сидорова" вместо числа; строка 5 и далее не прочитаны')], []),
    ("a remark of 78", "crat.dat", Rec("Бокс", "Петров", "2", "1", "3" + " " * 78).lines(), ("866",), [], []),
    ("a shifted record stored", "crat.dat", "Баскетбол\n5\n1\n2\n3\n", ("866",),
     [(1, 'название секции "Баскетбол" длиннее 8 знаков'),
      (4, 'запись сохранена со сдвигом как "Баскетбол", "", 5, 1, 2'),
      (5, "ФИО тренера не прочитано: файл кончился; строка 5 и далее не прочитаны")], []),
    # A trainer longer than its field: told with the queries it became; one
    # of exactly 9 is answered, and its empty query after it, as the format says.
    ("trainer of 11 in a query", "find01.dat", "Петров\nАлександров\n", ALL,
     [(2, 'ФИО тренера "Александров" длиннее 9 знаков: прочитано как запросы "Александр" и "ов"')], []),
    ("trainer of exactly 9", "find01.dat", "Александр\nПетров\n", ALL, [], []),
    ("trainer filling two fields", "find01.dat", "АлександровичЕщёРа\n", ("866",),
     [(1, 'ФИО тренера "АлександровичЕщёРа" длиннее 9 знаков: прочитано как запросы "Александр", "овичЕщёРа" и ""')],
     []),
    ("trainer with blanks, then a query", "find01.dat", "Орлова      Ким\nПетров\n", ("866",),
     [(1, 'ФИО тренера "Орлова      Ким" длиннее 9 знаков: прочитано как запросы "Орлова" и "Ким"')], []),
    # A section name longer than its field in a query file: told at its line,
    # before what it did to the cost's read; a name of exactly 9 is read as it is.
    ("section longer than its field, then a cost", "find02.dat", "Бокс\n100\nХудожественная\n5\n", ALL,
     [(3, 'название секции "Художественная" длиннее 9 знаков; наименьшая стоимость не прочитана: "енная" вместо '
          'числа; запрос выполнен со стоимостью предыдущего запроса 100; строка 3 и далее не прочитаны')], []),
    ("section of 10 in a correction", "doedit.dat", "Баскетболл\n175\n", ALL,
     [(1, 'название секции "Баскетболл" длиннее 9 знаков; новая стоимость не прочитана: "л" вместо числа; '
          'строка 1 и далее не прочитаны')], []),
    ("section of exactly 9", "find02.dat", "Баскетбол\n100\n", ALL, [], []),
    # The cost is read from the name's line, and the cost's line is the next query.
    ("section with blanks past its field", "doedit.dat", "Бокс     1\n175\n", ("866",),
     [(1, 'название секции "Бокс     1" длиннее 9 знаков'),
      (2, "новая стоимость не прочитана: файл кончился; строка 2 и далее не прочитаны")], []),
    # A query of find02.dat whose cost was not read still runs: with which cost.
    ("first query's cost not read", "find02.dat", "Лыжи\nмного\n", ALL,
     [(2, 'наименьшая стоимость не прочитана: "много" вместо числа; запрос выполнен со стоимостью 0; '
          'строка 1 и далее не прочитаны')], []),
    ("a blank line after the last query", "find02.dat", "Бокс\n160\n\n", ALL,
     [(3, "наименьшая стоимость не прочитана: файл кончился; запрос выполнен со стоимостью предыдущего запроса 160")],
     []),
    # A file that ends inside a record or query: named at its last line holding text.
    ("ended after blank lines", "crat.dat", "Бокс\nПетров\n\n", ALL,
     [(2, "длительность тренировки не прочитана: файл кончился; строка 1 и далее не прочитаны")], []),
    ("query ended after blank lines", "find02.dat", "Бокс\n100\nТеннис\n\n\n", ALL,
     [(3, "наименьшая стоимость не прочитана: файл кончился; запрос выполнен со стоимостью предыдущего запроса 100; "
          "строка 3 и далее не прочитаны")], []),
    ("correction ended after a blank line", "doedit.dat", "Бокс\n175\nТеннис\n \n", ALL,
     [(3, "новая стоимость не прочитана: файл кончился; строка 3 и далее не прочитаны")], []),
    # Characters that do not come through.
    ("lacking in a name", "crat.dat", GOOD.lines() + Rec("Бокс€", "Сидорова", "1", "2", "3").lines(), THROUGH,
     [(6, LACKING)], []),
    ("not valid in a trainer", "add.dat",
     lambda cs: "Бокс\n".encode(cs) + (b"\xff" if cs == "utf-8" else b"\x98") + "Ким\n1\n2\n3\n".encode(cs), THROUGH,
     [(2, invalid("{cs}"))], []),
    ("lacking in a query", "find01.dat", "Петров\nКим€\n", THROUGH, [(2, LACKING)], []),
    ("lacking where a number goes", "crat.dat", Rec("Бокс", "Петров", "2", "1€", "8").lines(), THROUGH,
     [(4, LACKING + '; число спортсменов не прочитано: "?" вместо числа; строка 1 и далее не прочитаны')], []),
    ("lacking in a remark", "crat.dat", Rec("Бокс", "Петров", "2", "1", "8 €").lines(), THROUGH, [], []),
    ("after the end of the data", "doedit.dat", lambda cs: "Бокс\n175\n".encode(cs) + b"\x1a\xff\x98", THROUGH,
     [], []),
    # The charset that was not set.
    ("UTF-8 unset", "find01.dat", lambda cs: "Smith\nКим\n".encode("utf-8"), ("866",), [(2, UTF8_HINT)], []),
    ("UTF-8 mark unset", "find01.dat", lambda cs: "\ufeffSmith\n".encode("utf-8"), ("866",), [(1, MARK_HINT)], []),
    ("CP1251 unset", "doedit.dat", lambda cs: "Smith\n1\nБокс\n175\n".encode("cp1251"), ("866",),
     [(3, BOX_HINT)], []),
    ("UTF-8 hint first", "crat.dat", lambda cs: Rec("Бег", "Ким", "1", "2", "3").lines().encode("utf-8"), ("866",),
     [(1, UTF8_HINT)], []),
    # More warning lines than the screen shows of one file.
    ("seven lines", "crat.dat", octal_records(7), ("866",),
     [(5 * k, OCTAL_8) for k in range(1, 6)] + [(None, "ещё 2 строки")], []),
    ("the rest and where reading stopped", "crat.dat", octal_records(6) + "Бокс\n", ("866",),
     [(5 * k, OCTAL_8) for k in range(1, 6)] + [(None, "ещё 2 строки|; строка 31 и далее не прочитаны")], []),
]
HIDDEN = {  # the lines the screen only counts
    "seven lines": [(30, OCTAL_8), (35, OCTAL_8)],
    "the rest and where reading stopped": [
        (30, OCTAL_8), (31, "ФИО тренера не прочитано: файл кончился; строка 31 и далее не прочитаны")],
}


def content_bytes(content, charset):
    encoding = CHARSETS[charset][0]
    return content(encoding) if callable(content) else content.encode(encoding)


def fill(d, file, content, charset):
    encoding = CHARSETS[charset][0]
    for name, text in FILES.items():
        with open(os.path.join(d, name), "wb") as f:
            f.write(content_bytes(content, charset) if name == file else text.encode(encoding))


def run_in(d, binary, charset, *args):
    env = _env()
    setting = CHARSETS[charset][1]
    if setting:
        env["L7_TEXT_CHARSET"] = setting
    return subprocess.run([binary, *args], cwd=d, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, start_new_session=True, timeout=60)


def written(d):
    return read_bytes(d, "binary.bin"), read_bytes(d, "l7_out.txt")


def digest(data, report):
    return hashlib.sha256(data).hexdigest()[:16] + " " + hashlib.sha256(report).hexdigest()[:16]


def warning_line(file, line, text, charset):
    text = text.replace("{cs}", CHARSETS[charset][1] or "")
    if line is None:
        count, _, tail = text.partition("|")
        return "Внимание: %s: %s с предупреждениями (все их покажет l7 --check)%s" % (file, count, tail)
    return "Внимание: %s, строка %d: %s" % (file, line, text)


def each_run():
    for case, file, content, charsets, warnings, info in CASES:
        for charset in charsets:
            yield case + " / " + charset, case, file, content, charset, warnings, info


def load_digests():
    digests = {}
    with open(DIGESTS, encoding="utf-8") as f:
        for line in f:
            key, value = line.rstrip("\n").split("\t")
            digests[key] = value
    return digests


def record():
    with open(DIGESTS, "w", encoding="utf-8") as f:
        for key, case, file, content, charset, _, _ in each_run():
            with scratch() as d:
                fill(d, file, content, charset)
                run_in(d, BASELINE, charset)
                f.write("%s\t%s\n" % (key, digest(*written(d))))


class InputWarningsTest(unittest.TestCase):

    def test_each_case_run_and_checked(self):
        digests = None if BASELINE else load_digests()
        for key, case, file, content, charset, warnings, info in each_run():
            with self.subTest(case=key), scratch() as d:
                fill(d, file, content, charset)
                before = sorted(os.listdir(d))
                check = run_in(d, BIN, charset, "--check")
                self.assertEqual(sorted(os.listdir(d)), before, "the check writes nothing")
                r = run_in(d, BIN, charset)
                shown = [warning_line(file, line, text, charset) for line, text in warnings]
                ending = NOT_ALL_READ if warnings else COMPLETION
                self.assertEqual(r.stderr.decode("utf-8"), "".join(s + "\r\n" for s in shown) + ending)
                self.assertEqual(r.returncode, 15 if warnings else 0)
                self.assertEqual(r.stdout.decode("utf-8"), QUESTION)
                # What is stored stays as it was.
                if BASELINE:
                    with scratch() as old:
                        fill(old, file, content, charset)
                        run_in(old, BASELINE, charset)
                        self.assertEqual(written(d), written(old))
                else:
                    self.assertEqual(digest(*written(d)), digests[key])
                # The check names every line, the counted ones too, and the numbers in other bases.
                every = [(line, text) for line, text in warnings if line is not None] + HIDDEN.get(case, [])
                lines = check.stdout.decode("utf-8").splitlines()
                self.assertEqual([s for s in lines if s.startswith("Внимание")],
                                 [warning_line(file, line, text, charset) for line, text in every])
                self.assertEqual([s for s in lines if s.startswith("Сведения")],
                                 ["Сведения: %s, строка %d: %s" % (file, line, text) for line, text in info])
                self.assertIn("%s: %s прочитано: " % (file, "записей" if file in ("crat.dat", "add.dat") else "запросов"),
                              check.stdout.decode("utf-8"))
                self.assertIn(", строк с предупреждениями: %d\n" % len(every), check.stdout.decode("utf-8"))
                self.assertEqual(check.returncode, r.returncode)
                self.assertEqual(check.stderr, b"")

    def test_a_skipped_mark_stores_what_the_file_says_without_it(self):
        # The one change to what is stored: the mark no longer reaches the first name.
        for charset in ("UTF-8", "UTF-16LE"):
            with self.subTest(charset=charset), scratch() as plain, scratch() as marked:
                fill(plain, None, "", charset)
                fill(marked, "crat.dat", "\ufeff" + FILES["crat.dat"], charset)
                for d in (plain, marked):
                    r = run_in(d, BIN, charset)
                    self.assertEqual(r.stderr.decode("utf-8"), COMPLETION)
                    self.assertEqual(r.returncode, 0)
                self.assertEqual(written(marked), written(plain))

    def test_files_without_a_problem_give_no_warning(self):
        with scratch() as d:
            fill(d, None, "", "866")
            check = run_in(d, BIN, "866", "--check")
            self.assertEqual(check.returncode, 0)
            lines = check.stdout.decode("utf-8").splitlines()
            self.assertEqual([s.split(":")[0] for s in lines], list(FILES))
            self.assertTrue(all(s.endswith("строк с предупреждениями: 0") for s in lines), lines)
            self.assertEqual(sorted(os.listdir(d)), sorted(FILES))

    def test_check_goes_on_past_missing_files(self):
        with scratch() as d:
            fill(d, "find02.dat", "Бокс\n12,5\n", "866")
            os.remove(os.path.join(d, "add.dat"))
            os.remove(os.path.join(d, "doedit.dat"))
            check = run_in(d, BIN, "866", "--check")
            self.assertEqual(check.returncode, 3)  # add.dat, the first missing in the run's order
            lines = check.stdout.decode("utf-8").splitlines()
            self.assertEqual(lines, [
                "crat.dat: записей прочитано: 2, строк с предупреждениями: 0",
                "add.dat: не открыт: No such file or directory",
                "find01.dat: запросов прочитано: 1, строк с предупреждениями: 0",
                'Внимание: find02.dat, строка 2: наименьшая стоимость "12,5" прочитана как 12 '
                "(дробная часть через запятую)",
                "find02.dat: запросов прочитано: 1, строк с предупреждениями: 1",
                "doedit.dat: не открыт: No such file or directory",
            ])
            self.assertEqual(sorted(os.listdir(d)), ["crat.dat", "find01.dat", "find02.dat"])

    def test_check_counts_the_queries_the_run_answers(self):
        # A query of find02.dat runs whether its cost was read or not; one of
        # the other files counts only when its pass was read whole.
        for text, count in (("Бокс\n160\n\n", 2), ("Бокс\n160\nЛыжи\nмного\n", 2), ("Бокс\n160\n", 1)):
            with self.subTest(text=text), scratch() as d:
                fill(d, "find02.dat", text, "866")
                lines = run_in(d, BIN, "866", "--check").stdout.decode("utf-8").splitlines()
                self.assertIn("find02.dat: запросов прочитано: %d, строк с предупреждениями: %d" % (count, count - 1),
                              lines)

    def test_check_sees_the_outputs_as_the_run_opens_them(self):
        # Each case: what is put in place of the outputs (or an input taken
        # away), the line the check gives (None: none) and its status, which is
        # the run's own; nothing is written or created.
        def directory(d, name):
            os.mkdir(os.path.join(d, name))

        def link_to(target):
            return lambda d, name: os.symlink(target, os.path.join(d, name))

        def hard_link_to(target):
            return lambda d, name: os.link(os.path.join(d, target), os.path.join(d, name))

        def fifo(d, name):
            os.mkfifo(os.path.join(d, name))

        def missing(d, name):
            os.remove(os.path.join(d, name))

        cases = [
            ("the data file a directory", [("binary.bin", directory)], ["binary.bin: не открыт: Is a directory"], 8),
            ("the report a directory", [("l7_out.txt", directory)], ["l7_out.txt: не открыт: Is a directory"], 2),
            ("the report a link to an input", [("l7_out.txt", link_to("crat.dat"))],
             ["l7_out.txt: не открыт: это тот же файл, что и crat.dat"], 2),
            ("the data file another name of an input", [("binary.bin", hard_link_to("add.dat"))],
             ["binary.bin: не открыт: это тот же файл, что и add.dat"], 8),
            ("the data file a FIFO", [("binary.bin", fifo)], ["binary.bin: не открыт: не обычный файл"], 8),
            ("the report a device", [("l7_out.txt", link_to("/dev/null"))], [], 0),
            ("the report first", [("l7_out.txt", directory), ("crat.dat", missing)],
             ["crat.dat: не открыт: No such file or directory", "l7_out.txt: не открыт: Is a directory"], 2),
            ("crat.dat before the data file", [("binary.bin", directory), ("crat.dat", missing)],
             ["crat.dat: не открыт: No such file or directory", "binary.bin: не открыт: Is a directory"], 7),
            ("the data file before add.dat", [("binary.bin", directory), ("add.dat", missing)],
             ["add.dat: не открыт: No such file or directory", "binary.bin: не открыт: Is a directory"], 8),
        ]
        for case, changes, refusals, status in cases:
            with self.subTest(case=case), scratch() as d:
                fill(d, None, "", "866")
                for name, change in changes:
                    change(d, name)
                before = sorted(os.listdir(d))
                check = run_in(d, BIN, "866", "--check")
                self.assertEqual(sorted(os.listdir(d)), before, "the check writes nothing")
                lines = check.stdout.decode("utf-8").splitlines()
                self.assertEqual([s for s in lines if ": не открыт: " in s], refusals)
                self.assertEqual(check.returncode, status)
                r = run_in(d, BIN, "866")
                self.assertEqual(r.returncode, status, "the run ends as the check said")

    @unittest.skipIf(os.geteuid() == 0, "the superuser writes into any directory")
    def test_check_sees_a_directory_it_cannot_write_into(self):
        with scratch() as d:
            fill(d, None, "", "866")
            os.chmod(d, 0o555)
            try:
                check = run_in(d, BIN, "866", "--check")
            finally:
                os.chmod(d, 0o755)
            self.assertEqual(check.returncode, 2)
            self.assertIn("l7_out.txt: не открыт: Permission denied", check.stdout.decode("utf-8").splitlines())

    def test_check_is_an_exact_first_argument(self):
        with scratch() as d:
            fill(d, None, "", "866")
            r = run_in(d, BIN, "866", "--check=1")
            self.assertEqual(r.returncode, 18)  # no option: nothing is run
            self.assertNotIn("l7_out.txt", os.listdir(d))


if __name__ == "__main__":
    if sys.argv[1:] == ["--record"]:
        if not BASELINE:
            sys.exit("L7_BASELINE_BIN names the build to record from")
        record()
    else:
        unittest.main()
