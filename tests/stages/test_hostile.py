"""Hostile and broken input: every input file replaced in turn by something it
should never be, numbers of thousands of digits, an argument of thousands of
bytes, and a report or data file on which every write fails. Every run must
end within a few seconds with the outcome the decisions give: a box and the
stage's status for a file that cannot be opened, otherwise a whole run whose
report holds exactly what the stages make of the broken file."""

import errno
import os
import random
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from l7run import (expected_report, report_text, APPEND_TITLE, BOTTOM, COMPLETION, CREATE_TITLE,  # noqa: E402
                   CORRECTION_NO_QUERY, CORRECTION_TITLE, TRAINER_NO_QUERY, TRAINER_SEARCH_TITLE, SECTION_NO_QUERY,
                   SECTION_NONE, SECTION_SEARCH_TITLE, HEAD, HEAD_NO_TITLE, NOT_ALL_READ, QUESTION, Buffer,
                   Rec, answered, box, failed, not_read, reason, correction_missing, trainer_missing, trainer_query, section_query, listing, read_bytes,
                   row, run, five_files, scratch, with_cost, write_bytes, write_text)

SECONDS = 10       # no run may take longer (the largest files are a few megabytes)
SMALL_SECONDS = 3  # a run on small files, with room for a loaded machine and the sanitizers

BOX = Rec("Бокс", "Петров", "2", "150.5", "8")
SWIM = Rec("Плавание", "Иванов", "1.5", "200", "12")
FILES = five_files(BOX, SWIM, "Иванов", "Бокс\n100", "Бокс\n99")
BIG = 3 * 1024 * 1024  # a line of this many bytes without a line end

# The replacements. None stands for a file that cannot be opened; a function
# is given the seeded random generator.
HOSTILE = {
    "missing": None,
    "directory": None,
    "empty": b"",
    "blank lines": b"\n\r\n  \n\t\n\n",
    "0x1A first": b"\x1a" + FILES["crat.dat"].encode("cp866"),
    "NUL bytes": b"\0" * 1000,
    "one huge line": b"A" * BIG,
    "random bytes": lambda rnd: bytes(rnd.randrange(256) for _ in range(20000)),
}

OPEN_FAILURE = {
    "crat.dat": ("Ошибка при открытии файла данных", 7),
    "add.dat": ("Ошибка открытия файла данных для дополнения", 3),
    "find01.dat": ("Ошибка открытия файла данных для поиска 01", 10),
    "find02.dat": ("Ошибка открытия файла данных для поиск 2", 12),
    "doedit.dat": ("Ошибка открытия файла данных для коррекции", 5),
}


def run_with(files, args=()):
    """Runs the whole program on `files` (name -> str, bytes, None for missing,
    a list for a directory); returns (result, report text, data file, seconds)."""
    with scratch() as d:
        for name, content in files.items():
            if content is None:
                continue
            if isinstance(content, list):
                os.mkdir(os.path.join(d, name))
            elif isinstance(content, str):
                write_text(d, name, content)
            else:
                write_bytes(d, name, content)
        start = time.monotonic()
        result = run(d, *args, timeout=SECONDS)
        took = time.monotonic() - start
        text = report_text(d) if os.path.isfile(os.path.join(d, "l7_out.txt")) else None
        data = read_bytes(d, "binary.bin") if os.path.isfile(os.path.join(d, "binary.bin")) else None
        return result, text, data, took


class Sections:
    """The report of the fixture run, section by section, for a run in which
    the stages found the records and query answers given."""

    def __init__(self, crat_rows, add_rows, trainer_answers, section_answers, edit, last_rows):
        self.create = CREATE_TITLE + HEAD + crat_rows + BOTTOM + "\n"
        self.add = APPEND_TITLE + HEAD_NO_TITLE + add_rows + BOTTOM + "\n"
        self.trainer_search, self.section_search, self.edit = TRAINER_SEARCH_TITLE + trainer_answers, SECTION_SEARCH_TITLE + section_answers, CORRECTION_TITLE + edit
        self.list1 = listing(crat_rows, *self.totals(crat_rows))
        self.list2 = listing(crat_rows + add_rows, *self.totals(crat_rows + add_rows))
        self.list3 = listing(last_rows, *self.totals(last_rows))

    @staticmethod
    def totals(rows):
        counts = [int(line.split("║")[5]) for line in rows.splitlines()]
        return str(sum(counts)), str(len(counts))

    def whole(self):
        return (self.create + self.list1 + self.add + self.list2 + self.trainer_search + self.section_search +
                self.edit + self.list3)


BOX_99 = BOX.row(cost="99")
FIND01_FOUND = trainer_query("Иванов") + SWIM.row()
FIND02_FOUND = section_query("Бокс", "100") + BOX.row()
EDIT_DONE = BOX.row() + BOX_99

NORMAL = Sections(BOX.row(), SWIM.row(), FIND01_FOUND, FIND02_FOUND, EDIT_DONE, BOX_99 + SWIM.row())
# crat.dat or add.dat without a record that can be read whole.
NO_CRAT = Sections("", SWIM.row(), FIND01_FOUND, section_query("Бокс", "100") + SECTION_NONE,
                   correction_missing("Бокс"), SWIM.row())
NO_ADD = Sections(BOX.row(), "", trainer_query("Иванов") + trainer_missing("Иванов"), FIND02_FOUND,
                  EDIT_DONE, BOX_99)


def query_section(name, variant):
    """What the query stage `name` writes, after its title, for the variant
    that holds no usable query."""
    if variant in ("empty", "0x1A first"):
        return ""
    if name == "find01.dat":
        if variant == "blank lines":  # five lines, each an empty name
            return (trainer_query("") + TRAINER_NO_QUERY) * 5
        if variant == "NUL bytes":  # 9 bytes per name, each empty once trimmed
            return (trainer_query("") + TRAINER_NO_QUERY) * -(-1000 // 9)
        # 9 bytes per name; the last piece meets the end of the data.
        names = ["A" * 9] * (BIG // 9) + (["A" * (BIG % 9)] if BIG % 9 else [])
        return "".join(trainer_query(n) + trainer_missing(n) for n in names)
    if name == "find02.dat":
        # One query: the cost read fails, the cost stays 0.
        if variant == "one huge line":
            return section_query("A" * 9, "0") + SECTION_NONE
        return section_query("", "0") + SECTION_NO_QUERY
    # doedit.dat: a name with a cost that cannot be read is skipped.
    return "" if variant == "one huge line" else CORRECTION_NO_QUERY


def expected(name, variant):
    """The whole report for a run with `name` replaced by `variant`."""
    if name == "crat.dat":
        return NO_CRAT.whole()
    if name == "add.dat":
        return NO_ADD.whole()
    edited = name != "doedit.dat"
    s = Sections(BOX.row(), SWIM.row(), FIND01_FOUND, FIND02_FOUND, EDIT_DONE,
                 (BOX_99 if edited else BOX.row()) + SWIM.row())
    section = query_section(name, variant)
    if name == "find01.dat":
        s.trainer_search = TRAINER_SEARCH_TITLE + section
    elif name == "find02.dat":
        s.section_search = SECTION_SEARCH_TITLE + section
    else:
        s.edit = CORRECTION_TITLE + section
    return s.whole()


def expected_data(name, variant):
    """The data file after the run: the records with the bytes behind their
    names as the record buffer held them."""
    buf = Buffer()
    if name == "crat.dat" and variant == "one huge line":
        # The pass that failed still read both names into the buffer.
        buf.bytes[0:20] = (b"A" * 9 + b"\0") * 2
    records = []
    if name != "crat.dat":
        records.append(buf.load(BOX))
    if name != "add.dat":
        if records:
            buf.set(records[-1])  # the listing leaves the last record in the buffer
        records.append(buf.load(SWIM))
    edited = name not in ("crat.dat", "doedit.dat")
    if edited:
        records[0] = with_cost(records[0], 99.0)
    return b"".join(records)


class HostileFileTest(unittest.TestCase):

    def test_every_input_file_replaced(self):
        rnd = random.Random(5)
        for name in FILES:
            for variant, content in HOSTILE.items():
                with self.subTest(file=name, variant=variant):
                    files = dict(FILES)
                    if variant == "directory":
                        content = []
                    elif callable(content):
                        content = content(rnd)
                    files[name] = content
                    result, text, data, took = run_with(files)
                    self.assertLess(took, SECONDS)
                    if variant in ("missing", "directory"):
                        message, status = OPEN_FAILURE[name]
                        self.assertEqual(result.status, status)
                        self.assertIn(box(message), result.stderr)
                        self.assertNotIn(COMPLETION, result.stderr)
                        continue
                    self.assertEqual(result.stdout, QUESTION)
                    self.assertEqual(len(data) % 30, 0)
                    if variant == "random bytes":
                        # What random bytes give is not fixed; the run must end well.
                        ending = COMPLETION if result.status == 0 else NOT_ALL_READ
                        self.assertIn(result.status, (0, 15))
                        self.assertTrue(result.stderr.endswith(ending), result.stderr)
                        continue
                    # A file of one unreadable first record is not read from line 1 on;
                    # the trainers' names are never unreadable, but one too long is told.
                    unread = variant in ("NUL bytes", "one huge line") and name != "find01.dat"
                    shown = ("^@" if variant == "NUL bytes" else "A") * 24 + "..."  # the first 24 bytes
                    if variant in ("NUL bytes", "one huge line") and name == "find01.dat":
                        self.assertEqual(result.status, 15)
                        self.assertEqual(result.stderr, 'Внимание: find01.dat, строка 1: ФИО тренера "%s" длиннее 9 '
                                         'знаков: прочитано как запросы по 9 знаков\r\n%s' % (shown, NOT_ALL_READ))
                    elif unread:
                        self.assertEqual(result.status, 15)
                        item = {"find02.dat": "наименьшая стоимость", "doedit.dat": "новая стоимость"}.get(
                            name, "длительность тренировки")
                        finding = failed(item, shown)
                        if name in ("find02.dat", "doedit.dat"):  # a section line longer than its field
                            finding = 'название секции "%s" длиннее 9 знаков; %s' % (shown, finding)
                        if name in ("crat.dat", "add.dat"):  # the same in a record file, whose limit is 8
                            finding = 'название секции "%s" длиннее 8 знаков; %s' % (shown, finding)
                        if name == "find02.dat":  # the first query ran, with the cost 0
                            finding += answered("0", before=False)
                        self.assertEqual(result.stderr, not_read(name, 1, finding) + NOT_ALL_READ)
                    elif name == "find02.dat" and variant == "blank lines":
                        # One blank query, which runs with the cost 0: said on its first line.
                        self.assertEqual(result.status, 15)
                        self.assertEqual(result.stderr, "Внимание: find02.dat, строка 1: %s%s\r\n%s" % (
                            failed("наименьшая стоимость"), answered("0", before=False), NOT_ALL_READ))
                    else:
                        self.assertEqual(result.status, 0, result.stderr)
                        self.assertEqual(result.stderr, COMPLETION)
                    self.assertEqual(text, expected_report(expected(name, variant)))
                    self.assertEqual(data, expected_data(name, variant))
                    if name in ("find01.dat", "find02.dat", "doedit.dat"):
                        self.assertLess(took, SMALL_SECONDS if variant != "one huge line" else SECONDS)

    def test_the_fixture_itself(self):
        result, text, data, _ = run_with(FILES)
        self.assertEqual(result.status, 0)
        self.assertEqual(text, expected_report(NORMAL.whole()))
        self.assertEqual(data, expected_data(None, None))


class QueryFoundByFuzzingTest(unittest.TestCase):
    """Queries that fuzzing of the query loops broke: a search by cost alone
    (a misaligned read of the cost, caught by the sanitizers), and the first
    correction of a run (lost once: the data file had been read to its end,
    and the write after the move was skipped)."""

    def test_cost_alone_and_first_correction(self):
        files = dict(FILES, **{"find02.dat": "\n100\n"})
        result, text, data, _ = run_with(files)
        self.assertEqual(result.status, 0, result.stderr)
        s = Sections(BOX.row(), SWIM.row(), FIND01_FOUND,
                     section_query("", "100") + BOX.row() + SWIM.row(), EDIT_DONE,
                     BOX_99 + SWIM.row())
        self.assertEqual(text, expected_report(s.whole()))
        self.assertEqual(data, expected_data(None, None))


class LongNumberTest(unittest.TestCase):
    """Numbers of thousands of digits are read whole and give their values."""

    def test_thousands_of_digits(self):
        huge = "9" * 4000                          # far beyond the largest single: clamped
        tiny = "0." + "0" * 4000 + "1"             # far below the smallest: zero
        long_exact = "1.5" + "0" * 4000            # 1.5 however many zeros follow
        count = "1" * 3000                         # kept modulo 65536
        exponent = "1e" + "0" * 3000 + "2"         # 100: the exponent's leading zeros
        value = int(count) % 65536
        value = value - 65536 if value >= 32768 else value
        cases = [
            ("huge duration", Rec("Бокс", "Петров", huge, "150.5", "8"),
             row("Бокс", "Петров", "3.402823e+38", "150.5", "8")),
            ("tiny cost", Rec("Бокс", "Петров", "2", tiny, "8"), row("Бокс", "Петров", "2", "0", "8")),
            ("long exact", Rec("Бокс", "Петров", long_exact, exponent, "8"),
             row("Бокс", "Петров", "1.5", "100", "8")),
            ("long count", Rec("Бокс", "Петров", "2", "150.5", count),
             row("Бокс", "Петров", "2", "150.5", str(value))),
            ("negative huge", Rec("Бокс", "Петров", "-" + huge, "150.5", "8"),
             row("Бокс", "Петров", "-3.402823e+38", "150.5", "8")),
        ]
        for name, rec, want in cases:
            with self.subTest(case=name):
                files = dict(FILES, **{"crat.dat": rec.lines(), "find02.dat": "", "doedit.dat": ""})
                result, text, data, took = run_with(files)
                # A value the digits do not say is stored as the format says, and warned about.
                self.assertEqual(result.status, 15 if name in ("huge duration", "long count", "negative huge") else 0)
                self.assertLess(took, SMALL_SECONDS)
                self.assertIn(expected_report(CREATE_TITLE + HEAD + want + BOTTOM + "\n"), text)
                self.assertEqual(len(data), 60)


class LongArgumentTest(unittest.TestCase):
    """An argument of thousands of bytes is trimmed and echoed whole."""

    def test_long_arguments(self):
        cases = [
            ("letters", "x" * 5000, "x" * 5000),
            ("blanks around", "  " + "ab" * 3000 + "\t ", "ab" * 3000),
            ("Cyrillic", "Ж" * 4000, "Ж" * 4000),
            ("no code page 866 character", "€" * 3000, "?" * 3000),
        ]
        for name, arg, trimmed in cases:
            with self.subTest(case=name):
                result, text, _, took = run_with(FILES, args=(arg,))
                # A value the digits do not say is stored as the format says, and warned about.
                self.assertEqual(result.status, 15 if name in ("huge duration", "long count", "negative huge") else 0)
                self.assertLess(took, SMALL_SECONDS)
                echo = 'Применение фильтра: "%s" => "%s"\n' % (arg.encode("cp866", "replace").decode("cp866"),
                                                              trimmed)
                head = echo + "PARAM = %s  %d\nDEBUG = 1\n" % (trimmed, len(trimmed))
                self.assertTrue(result.stdout.startswith(head), result.stdout[:200])
                self.assertEqual(text, expected_report(NORMAL.whole()))


class WriteFailureTest(unittest.TestCase):
    """A report on which every write fails: the run ends with the write-error
    box and its status, never with the completion message. (A data file on a
    device is refused at its open; its write failures come from the file size
    limit in the driver's tests.)"""

    CASES = [
        ("l7_out.txt", "Ошибка записи в файл результатов", 14),
    ]

    def test_writes_to_a_full_device(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full")
        for name, message, status in self.CASES:
            with self.subTest(file=name):
                with scratch() as d:
                    for f, content in FILES.items():
                        write_text(d, f, content)
                    os.symlink("/dev/full", os.path.join(d, name))
                    result = run(d, timeout=SECONDS)
                    self.assertEqual(result.status, status)
                    self.assertEqual(result.stderr, box(message) + reason(name, errno.ENOSPC))
                    self.assertNotIn("Обработка данных", result.stderr)
                    self.assertEqual(result.stdout, "\r")  # the box's carriage return; no question


if __name__ == "__main__":
    unittest.main()
