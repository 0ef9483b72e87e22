"""l7 --import end to end: a table of CSV cases with their exact output or
refusal lines; the charsets of the CSV and of the records; the option, its
failures and the files it leaves alone; and the round trip, l7 --csv |
l7 --import, on the examples and on a generated workload."""

import errno
import fcntl
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "stages"))
import l7run  # noqa: E402
from l7run import box, read_bytes, reason, scratch, write_bytes  # noqa: E402

SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
HEADER = "section,trainer,duration,lesson_cost,sportsmen\r\n"
NOTHING = "l7: ничего не выведено\n"
READ_ERROR = "Ошибка чтения файла"
WRITE_ERROR = "Ошибка записи в стандартный вывод"
# The record runs that the round trip must give back: at most this many seconds each.
RUN_TIMEOUT = 300


def env(extra=None):
    e = l7run._env()
    e.update(extra or {})
    return e


def l7(d, *args, stdin=b"", extra_env=None, stdout=subprocess.PIPE, decode="utf-8"):
    """Runs l7 with `args` in d, in a session of its own, `stdin` (bytes, or
    a file) as its input; returns (status, stdout bytes, stderr text)."""
    feed = stdin if isinstance(stdin, bytes) else None
    proc = subprocess.run([l7run.BIN, *args], cwd=d, env=env(extra_env), input=feed,
                          stdin=None if feed is not None else stdin, stdout=stdout, stderr=subprocess.PIPE,
                          start_new_session=True, timeout=RUN_TIMEOUT)
    return proc.returncode, proc.stdout, proc.stderr.decode(decode)


def records_text(*records):
    """The text record format of `records` (tuples of five texts), in code
    page 866."""
    return "".join("".join(field + "\n" for field in rec) for rec in records).encode("cp866")


def refused(*lines):
    return "".join("l7: " + line + "\n" for line in lines) + NOTHING


# (what the case shows, the CSV (str: UTF-8; bytes as they are), and either
# the records written (a tuple of records) or the refusal lines)
OK, NO = "written", "refused"
CASES = [
    # --- quoting, line ends, column order, the byte-order mark ---
    ("a record, CR LF", HEADER + "Бокс,Петров,1.5,99.99,12\r\n",
     OK, [("Бокс", "Петров", "1.5", "99.99", "12")]),
    ("LF line ends, none at the end", HEADER.replace("\r\n", "\n") + "Бокс,Петров,1.5,99.99,12\nA,B,1,2,3",
     OK, [("Бокс", "Петров", "1.5", "99.99", "12"), ("A", "B", "1.0", "2.0", "3")]),
    ("blank lines at the end", HEADER + "A,B,1,2,3\r\n\r\n\n\r\n", OK, [("A", "B", "1.0", "2.0", "3")]),
    ("the header alone", HEADER, OK, []),
    ("columns in any order", "sportsmen,lesson_cost,trainer,duration,section\r\n12,99.99,Петров,1.5,Бокс\r\n",
     OK, [("Бокс", "Петров", "1.5", "99.99", "12")]),
    ("quoted header names", '"section","trainer","duration","lesson_cost","sportsmen"\r\nA,B,1,2,3\r\n',
     OK, [("A", "B", "1.0", "2.0", "3")]),
    ("quotes: a comma, a doubled quote, empty names",
     HEADER + '"Бо,кс","a""b",1,2,3\r\n"",,4,5,6\r\n',
     OK, [("Бо,кс", 'a"b', "1.0", "2.0", "3"), ("", "", "4.0", "5.0", "6")]),
    ("quoted numbers", HEADER + 'A,B,"1.5","2","3"\r\n', OK, [("A", "B", "1.5", "2.0", "3")]),
    ("the UTF-8 byte-order mark", "\ufeff" + HEADER + "Бокс,Петров,1,2,3\r\n",
     OK, [("Бокс", "Петров", "1.0", "2.0", "3")]),
    ("names at their limits, blanks and tabs inside",
     HEADER + "Плав ние,Сидоров А,1,2,3\r\n\"a\tb\",x\x01y,1,2,3\r\n",
     OK, [("Плав ние", "Сидоров А", "1.0", "2.0", "3"), ("a\tb", "x\x01y", "1.0", "2.0", "3")]),
    ("numbers as the run reads them back, never with a leading 0 of a count",
     HEADER + "A,B,+1.50,.5,0010\r\nA,B,5.,1e3,-0\r\nA,B,-0,3.40282356e38,-32768\r\n"
              "A,B,8e-46,0.1,32767\r\nA,B,16777217,123456789,+7\r\nA,B,0e99,99.9900,0\r\n",
     OK, [("A", "B", "1.5", "0.5", "10"), ("A", "B", "5.0", "1000.0", "0"),
          ("A", "B", "-0.0", "3.4028235e+38", "-32768"), ("A", "B", "1e-45", "0.1", "32767"),
          ("A", "B", "16777216.0", "123456792.0", "7"), ("A", "B", "0.0", "99.99", "0")]),

    # --- names the record format cannot hold as written ---
    ("a section longer than its field", HEADER + "Бокс,A,1,2,3\r\nБаскетбол,B,1,2,3\r\n",
     NO, ['строка 3, section: "Баскетбол" длиннее 8 знаков']),
    ("a trainer longer than its field", HEADER + "Бокс,Иванов И.А,1,2,3\r\n",
     NO, ['строка 2, trainer: "Иванов И.А" длиннее 9 знаков']),
    ("a long name shown cut off", HEADER + "A,Константин Константинович,1,2,3\r\n",
     NO, ['строка 2, trainer: "Константин Константинови..." длиннее 9 знаков']),
    ("line ends in names: quoted LF, CR LF, a CR alone",
     HEADER + '"a\nb","c\r\nd",1,2,3\r\ne\rf,g,1,2,3\r\n',
     NO, ['строка 2, section: "a^Jb": в имени знак конца строки (CR или LF)',
          'строка 3, trainer: "c^M^Jd": в имени знак конца строки (CR или LF)',
          'строка 5, section: "e^Mf": в имени знак конца строки (CR или LF)']),
    ("0x1A and NUL", HEADER + "a\x1ab,c\x00d,1,2,3\r\n",
     NO, ['строка 2, section: "a^Zb": в имени знак 0x1A, на нём кончится текст файла',
          'строка 2, trainer: "c^@d": в имени знак NUL, на нём имя оборвётся']),
    ("blanks and tabs at either end", HEADER + '" Бокс","Петров\t",1,2,3\r\n"\tA",B ,1,2,3\r\n',
     NO, ['строка 2, section: " Бокс": пробел или табуляция в начале или в конце имени, при чтении они '
          'отбрасываются',
          'строка 2, trainer: "Петров^I": пробел или табуляция в начале или в конце имени, при чтении они '
          'отбрасываются',
          'строка 3, section: "^IA": пробел или табуляция в начале или в конце имени, при чтении они '
          'отбрасываются',
          'строка 3, trainer: "B ": пробел или табуляция в начале или в конце имени, при чтении они '
          'отбрасываются']),
    ("characters code page 866 lacks, bytes that are no UTF-8", HEADER.encode() + "Zoë,€,1,2,3\r\n".encode()
     + b"a\xffb,\xc3,1,2,3\r\n",
     NO, ['строка 2, section: "Zo?": символы, которых нет в кодовой странице 866 (на месте ?)',
          'строка 2, trainer: "?": символы, которых нет в кодовой странице 866 (на месте ?)',
          'строка 3, section: "a?b": байты не в кодировке UTF-8 (на месте ?)',
          'строка 3, trainer: "?": байты не в кодировке UTF-8 (на месте ?)']),

    # --- numbers ---
    ("floats that are no decimal number",
     HEADER + "A,B,inf,-inf,1\r\nA,B,,1.5.3,1\r\nA,B, 1,1 ,1\r\nA,B,0x10,1e,1\r\nA,B,½,1.5 руб,1\r\n",
     NO, ['строка 2, duration: "inf" не десятичное число',
          'строка 2, lesson_cost: "-inf" не десятичное число',
          'строка 3, duration: "" не десятичное число',
          'строка 3, lesson_cost: "1.5.3" не десятичное число',
          'строка 4, duration: " 1" не десятичное число',
          'строка 4, lesson_cost: "1 " не десятичное число',
          'строка 5, duration: "0x10" не десятичное число',
          'строка 5, lesson_cost: "1e" не десятичное число',
          'строка 6, duration: "?" не десятичное число',
          'строка 6, lesson_cost: "1.5 руб" не десятичное число']),
    ("a decimal comma, nan", HEADER + 'A,B,"1,5",nan,1\r\n',
     NO, ['строка 2, duration: "1,5" не десятичное число', 'строка 2, lesson_cost: "nan" не десятичное число']),
    ("floats beyond single precision, and non-zero ones that read as 0",
     HEADER + "A,B,1e39,-3.4028236e38,1\r\nA,B,1e-50,7e-46,1\r\n",
     NO, ['строка 2, duration: "1e39" вне пределов одинарной точности',
          'строка 2, lesson_cost: "-3.4028236e38" вне пределов одинарной точности',
          'строка 3, duration: "1e-50" прочиталось бы как 0 (меньше наименьшего числа одинарной точности)',
          'строка 3, lesson_cost: "7e-46" прочиталось бы как 0 (меньше наименьшего числа одинарной '
          'точности)']),
    ("counts outside 16 bits, and counts that are no integer",
     HEADER + "A,B,1,2,32768\r\nA,B,1,2,-32769\r\nA,B,1,2,99999999999999999999\r\n"
              "A,B,1,2,1.5\r\nA,B,1,2,1e3\r\nA,B,1,2,\r\nA,B,1,2,+\r\nA,B,1,2,0x7\r\n",
     NO, ['строка 2, sportsmen: "32768" вне -32768..32767',
          'строка 3, sportsmen: "-32769" вне -32768..32767',
          'строка 4, sportsmen: "99999999999999999999" вне -32768..32767',
          'строка 5, sportsmen: "1.5" не целое десятичное число',
          'строка 6, sportsmen: "1e3" не целое десятичное число',
          'строка 7, sportsmen: "" не целое десятичное число',
          'строка 8, sportsmen: "+" не целое десятичное число',
          'строка 9, sportsmen: "0x7" не целое десятичное число']),
    ("a number in another column order", "sportsmen,section,trainer,lesson_cost,duration\r\n1.5,A,B,1,x\r\n",
     NO, ['строка 2, sportsmen: "1.5" не целое десятичное число',
          'строка 2, duration: "x" не десятичное число']),

    # --- fields and lines ---
    ("a missing field, an extra field", HEADER + "A,B,1,2\r\nA,B,1,2,3,4\r\nA,B,1,2,3,\r\n",
     NO, ['строка 2, sportsmen: нет поля: в записи меньше полей, чем столбцов в заголовке',
          'строка 3, поле 6: лишнее поле: в записи больше полей, чем столбцов в заголовке',
          'строка 4, поле 6: лишнее поле: в записи больше полей, чем столбцов в заголовке']),
    ("a missing field after a quoted line end", HEADER + 'A,"B\n",1,2\r\n',
     NO, ['строка 3, sportsmen: нет поля: в записи меньше полей, чем столбцов в заголовке']),
    ("blank lines among the records", HEADER + "A,B,1,2,3\r\n\r\nA,B,1,2,3\r\n\n\r\n\nA,B,1,2,3\r\n",
     NO, ["строка 3: пустая строка среди записей", "строки 5-7: пустые строки среди записей"]),

    # --- the header ---
    ("no input at all", "", NO, ["строка 1: нет заголовка section,trainer,duration,lesson_cost,sportsmen"]),
    ("the byte-order mark alone", "\ufeff", NO,
     ["строка 1: нет заголовка section,trainer,duration,lesson_cost,sportsmen"]),
    ("a blank first line", "\r\n" + HEADER + "A,B,1,2,3\r\n", NO,
     ["строка 1: нет заголовка section,trainer,duration,lesson_cost,sportsmen"]),
    ("records without a header", "Бокс,Петров,1.5,99.99,12\r\n",
     NO, ['строка 1, поле 1: неизвестный столбец "Бокс"', 'строка 1, поле 2: неизвестный столбец "Петров"',
          'строка 1, поле 3: неизвестный столбец "1.5"', 'строка 1, поле 4: неизвестный столбец "99.99"',
          'строка 1, поле 5: неизвестный столбец "12"', "строка 1: нет столбца section",
          "строка 1: нет столбца trainer", "строка 1: нет столбца duration", "строка 1: нет столбца lesson_cost",
          "строка 1: нет столбца sportsmen"]),
    ("an unknown column, a name in another case", "section,trainer,duration,cost,Sportsmen\r\nA,B,1,2,3\r\n",
     NO, ['строка 1, поле 4: неизвестный столбец "cost"', 'строка 1, поле 5: неизвестный столбец "Sportsmen"',
          "строка 1: нет столбца lesson_cost", "строка 1: нет столбца sportsmen"]),
    ("a repeated column", "section,trainer,duration,lesson_cost,sportsmen,trainer\r\nA,B,1,2,3,4\r\n",
     NO, ["строка 1, поле 6: столбец trainer повторяется"]),
    ("a missing column", "section,trainer,duration,lesson_cost\r\nA,B,1,2\r\n",
     NO, ["строка 1: нет столбца sportsmen"]),
    ("blanks around a column's name", "section, trainer,duration,lesson_cost,sportsmen\r\n",
     NO, ['строка 1, поле 2: неизвестный столбец " trainer"', "строка 1: нет столбца trainer"]),

    # --- CSV that breaks the quoting rules ---
    ("an open quote at the end", HEADER + 'A,B,1,2,3\r\nA,"B,1,2,3\r\nC,D,1,2,3\r\n',
     NO, ["строка 3, trainer: кавычка не закрыта до конца ввода"]),
    ("an open quote in the header", 'section,"trainer\r\n', NO, ["строка 1, поле 2: кавычка не закрыта до конца ввода"]),
    ("a quote inside a field without quotes", HEADER + 'A,B"C,1,2,3\r\n',
     NO, ["строка 2, trainer: кавычка внутри поля без кавычек"]),
    ("text after the closing quote", HEADER + 'A,"B"C,1,"2"x,3\r\n',
     NO, ["строка 2, trainer: текст после закрывающей кавычки",
          "строка 2, lesson_cost: текст после закрывающей кавычки"]),
    ("a broken header", 'section,tr"ainer,duration,lesson_cost,sportsmen\r\n',
     NO, ["строка 1, поле 2: кавычка внутри поля без кавычек", "строка 1: нет столбца trainer"]),
]


class CsvCases(unittest.TestCase):

    def test_table(self):
        with scratch() as d:
            for what, csv_text, kind, expected in CASES:
                with self.subTest(what):
                    data = csv_text if isinstance(csv_text, bytes) else csv_text.encode("utf-8")
                    status, out, err = l7(d, "--import", stdin=data)
                    if kind == OK:
                        self.assertEqual((status, err), (0, ""))
                        self.assertEqual(out, records_text(*expected))
                    else:
                        self.assertEqual(err, refused(*expected))
                        self.assertEqual((status, out), (15, b""))
            self.assertEqual(os.listdir(d), [])  # nothing made in the directory

    def test_a_refusal_late_in_a_long_input(self):
        # A refusal late in the input: the records before it are not written.
        good = "Бокс,Петров,1.5,99.99,12\r\n" * 50000
        with scratch() as d:
            status, out, err = l7(d, "--import", stdin=(HEADER + good + "A,B,1,2,x\r\n" + good).encode())
            self.assertEqual((status, out), (15, b""))
            self.assertEqual(err, refused('строка 50002, sportsmen: "x" не целое десятичное число'))


def koi8r_locale(test):
    """A KOI8-R locale of the test's own; skips the test when none can be made."""
    locpath = tempfile.mkdtemp(prefix="l7-locale-")
    test.addCleanup(shutil.rmtree, locpath, True)
    made = shutil.which("localedef") and subprocess.run(
        ["localedef", "-i", "ru_RU", "-f", "KOI8-R", os.path.join(locpath, "ru_RU.KOI8-R")],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode in (0, 1)
    if not made or not os.path.isdir(os.path.join(locpath, "ru_RU.KOI8-R")):
        test.skipTest("no KOI8-R locale: localedef could not make ru_RU.KOI8-R")
    return {"LOCPATH": locpath, "LANG": "ru_RU.KOI8-R", "LC_ALL": "ru_RU.KOI8-R"}


class Charsets(unittest.TestCase):
    """The CSV in the screen's charset (a byte-order mark makes it UTF-8);
    the records in L7_TEXT_CHARSET, whose lacks are refused."""

    def test_records_in_the_text_charset(self):
        csv_data = (HEADER + "Бокс,Ёлкин,1.5,2,3\r\n").encode()
        cases = [
            (None, "cp866"),
            ("", "cp866"),
            ("CP866", "cp866"),
            ("UTF-8", "utf-8"),
            ("CP1251", "cp1251"),
            ("KOI8-R", "koi8_r"),
        ]
        with scratch() as d:
            for setting, codec in cases:
                with self.subTest(L7_TEXT_CHARSET=setting):
                    extra = {} if setting is None else {"L7_TEXT_CHARSET": setting}
                    status, out, err = l7(d, "--import", stdin=csv_data, extra_env=extra)
                    self.assertEqual((status, err), (0, ""))
                    self.assertEqual(out, "Бокс\nЁлкин\n1.5\n2.0\n3\n".encode(codec))

    def test_what_the_text_charset_lacks(self):
        csv_data = (HEADER + "░═,Єва,1,2,3\r\n").encode()
        with scratch() as d:
            status, out, err = l7(d, "--import", stdin=csv_data, extra_env={"L7_TEXT_CHARSET": "KOI8-R"})
            self.assertEqual((status, out), (15, b""))
            self.assertEqual(err, refused('строка 2, trainer: "Єва": символы, которых нет в KOI8-R (L7_TEXT_CHARSET)'))
            status, out, err = l7(d, "--import", stdin=csv_data, extra_env={"L7_TEXT_CHARSET": "CP1251"})
            self.assertEqual((status, out), (15, b""))
            self.assertEqual(err, refused(
                'строка 2, section: "░═": символы, которых нет в CP1251 (L7_TEXT_CHARSET)'))
            status, out, err = l7(d, "--import", stdin=csv_data)
            self.assertEqual((status, err), (0, ""))
            self.assertEqual(out, "░═\nЄва\n1.0\n2.0\n3\n".encode("cp866"))

    def test_a_koi8r_screen(self):
        extra = koi8r_locale(self)
        with scratch() as d:
            status, out, err = l7(d, "--import", stdin=(HEADER + "Бокс,Ёлкин,1,2,3\r\n").encode("koi8_r"),
                                  extra_env=extra, decode="koi8_r")
            self.assertEqual((status, err), (0, ""))
            self.assertEqual(out, "Бокс\nЁлкин\n1.0\n2.0\n3\n".encode("cp866"))
            # The mark says the CSV is UTF-8, whatever the screen's charset.
            status, out, err = l7(d, "--import", stdin=("\ufeff" + HEADER + "Бокс,Ёлкин,1,2,3\r\n").encode(),
                                  extra_env=extra, decode="koi8_r")
            self.assertEqual((status, err), (0, ""))
            self.assertEqual(out, "Бокс\nЁлкин\n1.0\n2.0\n3\n".encode("cp866"))
            # UTF-8 without the mark is KOI8-R text: too long here, and told in KOI8-R.
            status, out, err = l7(d, "--import", stdin=(HEADER + "Бокс,Ёлкин,1,2,3\r\n").encode(),
                                  extra_env=extra, decode="koi8_r")
            self.assertEqual((status, out), (15, b""))
            self.assertEqual(err, refused('строка 2, trainer: "%s" длиннее 9 знаков' % "Ёлкин".encode().decode("koi8_r")))


class Option(unittest.TestCase):
    """--import as the exact first argument; no further argument; the
    output's and the input's failures; nothing of the directory touched."""

    CSV = (HEADER + "Бокс,Петров,1.5,99.99,12\r\n").encode()

    def test_a_further_argument(self):
        with scratch() as d:
            for args in (("--import", "x"), ("--import", "--csv"), ("--import", "")):
                with self.subTest(args=args):
                    status, out, err = l7(d, *args, stdin=self.CSV)
                    self.assertEqual((status, out), (18, b""))
                    self.assertEqual(err, "l7: --import не принимает параметров: %s\n"
                                          "l7: параметры перечисляет l7 --help\n" % args[1])
            status, _, err = l7(d, "--imports", stdin=self.CSV)
            self.assertEqual((status, err), (18, "l7: неизвестный параметр: --imports\n"
                                                "l7: параметры перечисляет l7 --help\n"))
            self.assertEqual(os.listdir(d), [])

    def test_an_invalid_setting(self):
        with scratch() as d:
            status, out, err = l7(d, "--import", stdin=self.CSV, extra_env={"L7_TEXT_CHARSET": "NO-SUCH"})
            self.assertEqual((status, out, err), (18, b"", "l7: неизвестная кодировка L7_TEXT_CHARSET: NO-SUCH\n"))

    def test_output_failures(self):
        with scratch() as d:
            with open("/dev/full", "wb") as full:
                status, _, err = l7(d, "--import", stdin=self.CSV, stdout=full)
            self.assertEqual((status, err), (14, box(WRITE_ERROR) + reason("стандартный вывод", errno.ENOSPC)))
            # A reader that went away: the end without a word.
            r, w = os.pipe()
            os.close(r)
            try:
                status, _, err = l7(d, "--import", stdin=self.CSV, stdout=w)
            finally:
                os.close(w)
            self.assertEqual((status, err), (14, ""))
            # A closed standard output.
            proc = subprocess.run(["sh", "-c", 'exec "$0" --import >&-', l7run.BIN], cwd=d, env=env(),
                                  input=self.CSV, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  start_new_session=True, timeout=60)
            self.assertEqual((proc.returncode, proc.stderr.decode()),
                             (14, box(WRITE_ERROR) + reason("стандартный вывод", errno.EBADF)))

    def test_input_failures(self):
        with scratch() as d:
            fd = os.open(d, os.O_RDONLY)  # a directory: every read fails
            try:
                status, out, err = l7(d, "--import", stdin=fd)
            finally:
                os.close(fd)
            self.assertEqual((status, out), (19, b"\r"))  # the box ends with a CR on standard output
            self.assertEqual(err, box(READ_ERROR) + reason("стандартный ввод", errno.EISDIR))
            # A closed standard input reads as empty.
            proc = subprocess.run(["sh", "-c", 'exec "$0" --import <&-', l7run.BIN], cwd=d, env=env(),
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True,
                                  timeout=60)
            self.assertEqual((proc.returncode, proc.stdout, proc.stderr.decode()),
                             (15, b"", refused("строка 1: нет заголовка section,trainer,duration,lesson_cost,"
                                               "sportsmen")))

    def test_no_file_of_the_directory(self):
        # Another run's files, held locked: the import neither waits for them
        # nor opens, makes or changes any.
        with scratch() as d:
            for name in ("binary.bin", "l7_out.txt", "crat.dat"):
                write_bytes(d, name, b"old " + name.encode())
            before = {name: read_bytes(d, name) for name in os.listdir(d)}
            held = [open(os.path.join(d, name), "rb") for name in ("binary.bin", "l7_out.txt")]
            try:
                for f in held:
                    fcntl.flock(f, fcntl.LOCK_EX)
                status, out, err = l7(d, "--import", stdin=self.CSV)
            finally:
                for f in held:
                    f.close()
            self.assertEqual((status, err), (0, ""))
            self.assertEqual(out, records_text(("Бокс", "Петров", "1.5", "99.99", "12")))
            self.assertEqual({name: read_bytes(d, name) for name in os.listdir(d)}, before)

    def test_bytes_on_a_terminal(self):
        # No conversion and no caret notation: the records' bytes as a file gets them.
        csv_data = (HEADER + "Бокс,a\x01b,1,2,3\r\n").encode()
        with scratch() as d:
            status, shown = l7run.on_terminal(d, ["--import"], env(), csv_data)
            self.assertEqual(status, 0)
            # the terminal's own line discipline turns each LF into CR LF
            self.assertEqual(shown.replace(b"\r\n", b"\n"), records_text(("Бокс", "a\x01b", "1.0", "2.0", "3")))


def data_records(d):
    """The records of d/binary.bin: names up to their NUL, the floats' bits,
    the count."""
    data = read_bytes(d, "binary.bin")
    assert len(data) % 30 == 0
    out = []
    for at in range(0, len(data), 30):
        r = data[at:at + 30]
        out.append((r[0:10].split(b"\0")[0], r[10:20].split(b"\0")[0], r[20:24], r[24:28],
                    struct.unpack("<h", r[28:30])[0]))
    return out


class RoundTrip(unittest.TestCase):
    """For a data file a run wrote, l7 --csv | l7 --import as crat.dat, then
    a run with empty add.dat and doedit.dat gives the same records, and
    that run warns of nothing."""

    def round_trip(self, source, extra_env=None):
        """Runs l7 on the inputs in `source`, then the round trip of the data
        file it made; returns the number of records."""
        with scratch() as d:
            for name in os.listdir(source):
                if name.endswith(".dat"):
                    shutil.copy(os.path.join(source, name), d)
            self.assertIn(l7run.run(d, env=extra_env, timeout=RUN_TIMEOUT).status, (0, 15))
            status, exported, err = l7(d, "--csv", extra_env=extra_env)
            self.assertEqual((status, err), (0, ""))
            with scratch() as back:
                status, crat, err = l7(back, "--import", stdin=exported, extra_env=extra_env)
                self.assertEqual((status, err), (0, ""))
                write_bytes(back, "crat.dat", crat)
                for name in ("add.dat", "doedit.dat", "find01.dat", "find02.dat"):
                    write_bytes(back, name, b"")
                r = l7run.run(back, env=extra_env, timeout=RUN_TIMEOUT)
                self.assertEqual((r.status, r.stderr), (0, l7run.COMPLETION))
                self.assertEqual(data_records(back), data_records(d))
                self.assertEqual(l7(back, "--csv", extra_env=extra_env)[1], exported)
                return len(data_records(d))

    def test_the_examples(self):
        examples = os.path.join(SOURCE, "examples")
        for setting, source in ((None, examples), ("UTF-8", os.path.join(examples, "utf-8"))):
            with self.subTest(L7_TEXT_CHARSET=setting):
                extra = {"L7_TEXT_CHARSET": setting} if setting else None
                self.assertGreater(self.round_trip(source, extra), 0)

    def test_a_generated_workload(self):
        with scratch() as work:
            subprocess.run([sys.executable, os.path.join(SOURCE, "bench", "gen.py"), "--seed", "1",
                            "-n", "100000", "-q", "10", "-o", work], check=True, stdout=subprocess.DEVNULL,
                           timeout=RUN_TIMEOUT)
            self.assertEqual(self.round_trip(work), 110000)  # crat.dat and add.dat


if __name__ == "__main__":
    if not l7run.BIN:
        raise SystemExit("L7_BIN is not set (run the tests through ctest)")
    unittest.main()
