"""Input not read to its end: each kind of unreadable record in each of the
four files that can have one gives the warning with the line on which the
unreadable record began, the other completion message and status 15; blank
lines after the last record give none, except in find02.dat, where they make
a query that runs; a later failure keeps its own status."""

import errno
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from l7run import (  # noqa: E402
    COMPLETION, NOT_ALL_READ, QUESTION, Rec, answered, box, failed, not_read, reason, report_text, run, five_files, scratch,
    section_query, write_text)

GOOD = Rec("Бокс", "Петров", "2", "150.5", "8")      # lines 1-5
NEXT = Rec("Теннис", "Сидорова", "1.25", "350", "10")

# The five files of a run that reads every file to its end.
FILES = five_files(GOOD, NEXT, "Петров", "Бокс\n100", "Бокс\n175")

# Records that cannot be read, placed after GOOD: (kind, text, the line
# named). A remark too long leaves its rest for the next pass, which begins
# on the remark's line.
DURATION, COST, SPORTSMEN, TRAINER = "длительность тренировки", "стоимость занятия", "число спортсменов", "ФИО тренера"
COMMA = 'стоимость занятия "12,5" прочитана как 12 (дробная часть через запятую); ' + failed(SPORTSMEN, ",5")

# Records that cannot be read, placed after GOOD: (kind, text, the line
# named, the line of the read that failed, what the warning says of it). A
# remark too long leaves its rest for the next pass, which begins on the
# remark's line.
RECORD_CASES = [
    ("name longer than its field", Rec("Баскетболл", "Петров", "2", "1", "3").lines() + NEXT.lines(), 6, 6,
     'название секции "Баскетболл" длиннее 8 знаков; ' + failed(DURATION, "Петров")),
    ("trainer longer than its field", Rec("Бокс", "Александров", "2", "1", "3").lines() + NEXT.lines(), 6, 7,
     'ФИО тренера "Александров" длиннее 9 знаков; ' + failed(DURATION, "ов")),
    ("blank line inside", "Бокс\n\nПетров\n2\n1\n3\n" + NEXT.lines(), 6, 8, failed(DURATION, "Петров")),
    ("comma in a number", Rec("Бокс", "Петров", "2", "12,5", "3").lines() + NEXT.lines(), 6, 9, COMMA),
    ("remark longer than 78", Rec("Бокс", "Петров", "2", "1", "3 " + "x" * 80).lines() + NEXT.lines(), 10, 12,
     failed(DURATION, "Сидорова")),
    ("blank lines, then text", "\n\n\n\n\n\nБокс\n", 6, 12, failed(DURATION, "Бокс")),
    ("record cut short", "Бокс\nПетров\n2\n", 6, 8, failed(COST)),
]

# The cause told on a line of its own before the warning where reading
# stopped, by the kind of record.
CAUSES = {
    "remark longer than 78": (10, 'примечание " xxxxxxxxxxxxxxxxxxxxxxx..." длиннее 78 знаков'),
}

# Query pairs that cannot be read, placed after the file's good pair (lines
# 1-2), with the line of the cost read that failed and the text it met.
QUERY_CASES = [
    ("cost not a number", "Теннис\nabc\n", 3, 4, "abc"),
    ("name longer than its field", "Баскетболл\n100\n", 3, 3, "л"),
    ("blank line inside", "\nТеннис\n100\n", 3, 4, "Теннис"),
    ("no cost at the end", "Теннис\n", 3, 3, None),
    ("blank lines, then text", "\n\n\n\nБокс\n", 3, 7, "Бокс"),
]
COST_ITEMS = {"find02.dat": "наименьшая стоимость", "doedit.dat": "новая стоимость"}


def run_files(**changed):
    with scratch() as d:
        for name, text in dict(FILES, **changed).items():
            if text is not None:
                write_text(d, name, text)
        return run(d), report_text(d)


class UnreadInputTest(unittest.TestCase):

    def assertWarned(self, result, name, line, finding_line, finding):
        self.assertEqual(result.status, 15, result.stderr)
        self.assertEqual(result.stderr, not_read(name, line, finding, finding_line) + NOT_ALL_READ)
        self.assertEqual(result.stdout, QUESTION)

    def test_unreadable_records(self):
        for name in ("crat.dat", "add.dat"):
            good = FILES[name]
            for kind, text, line, finding_line, finding in RECORD_CASES:
                for crlf in (False, True):
                    with self.subTest(file=name, kind=kind, crlf=crlf):
                        content = good + text
                        if crlf:  # a CR LF is one line end
                            content = content.replace("\n", "\r\n")
                        result, _ = run_files(**{name: content})
                        cause = ""
                        if kind in CAUSES:
                            cause = "Внимание: %s, строка %d: %s\r\n" % ((name,) + CAUSES[kind])
                        self.assertEqual(result.status, 15, result.stderr)
                        self.assertEqual(result.stderr,
                                         cause + not_read(name, line, finding, finding_line) + NOT_ALL_READ)

    def test_unreadable_queries(self):
        for name in ("find02.dat", "doedit.dat"):
            for kind, text, line, finding_line, found in QUERY_CASES:
                with self.subTest(file=name, kind=kind):
                    result, _ = run_files(**{name: FILES[name] + text})
                    finding = failed(COST_ITEMS[name], found)
                    if kind == "name longer than its field":  # told at its cause first
                        finding = 'название секции "Баскетболл" длиннее 9 знаков; ' + finding
                    if name == "find02.dat":  # the query ran with the cost of the one before
                        finding += answered("100")
                    self.assertWarned(result, name, line, finding_line, finding)

    def test_the_query_with_an_unread_cost_still_runs_with_the_cost_before(self):
        result, text = run_files(**{"find02.dat": "Бокс\n100\nТеннис\nabc\n"})
        self.assertWarned(result, "find02.dat", 3, 4, failed("наименьшая стоимость", "abc") + answered("100"))
        self.assertIn(section_query("Теннис", "100").replace("\n", "\r\n"), text)

    TAILS = ["\n", "\n\n\n", "\r\n  \r\n\t\n", "   ", "\n\x1aБокс\n"]  # 0x1A ends the text

    def test_trailing_whitespace_gives_no_warning(self):
        for name in ("crat.dat", "add.dat", "doedit.dat"):
            for tail in self.TAILS:
                with self.subTest(file=name, tail=tail):
                    result, _ = run_files(**{name: FILES[name] + tail})
                    self.assertEqual(result.status, 0, result.stderr)
                    self.assertEqual(result.stderr, COMPLETION)

    def test_trailing_whitespace_in_the_section_queries_is_a_query_that_runs(self):
        # The blank pass asks for any section at the cost kept from the query
        # before: the warning says so, on the pass's first line.
        for tail in self.TAILS:
            with self.subTest(tail=tail):
                result, text = run_files(**{"find02.dat": FILES["find02.dat"] + tail})
                self.assertEqual(result.status, 15, result.stderr)
                self.assertEqual(result.stderr, "Внимание: find02.dat, строка 3: %s%s\r\n%s" % (
                    failed("наименьшая стоимость"), answered("100"), NOT_ALL_READ))
                self.assertIn(section_query("", "100").replace("\n", "\r\n"), text)

    def test_find01_names_are_never_unreadable_but_a_long_one_is_told(self):
        result, _ = run_files(**{"find01.dat": "Петров\n\nАлександрович Петров\n12,5\n"})
        self.assertEqual(result.status, 15, result.stderr)
        self.assertEqual(result.stderr, 'Внимание: find01.dat, строка 3: ФИО тренера "Александрович Петров" длиннее 9 '
                                        'знаков: прочитано как запросы "Александр", "ович Петр" и "ов"\r\n' + NOT_ALL_READ)

    def test_every_file_warns_when_its_stage_ends(self):
        result, _ = run_files(**{"crat.dat": FILES["crat.dat"] + "Бокс\n", "doedit.dat": "x\ny\n"})
        self.assertEqual(result.status, 15)
        self.assertEqual(result.stderr, not_read("crat.dat", 6, failed(TRAINER)) +
                         not_read("doedit.dat", 1, failed("новая стоимость", "y"), 2) + NOT_ALL_READ)

    def test_a_later_failure_keeps_its_status(self):
        result, _ = run_files(**{"crat.dat": FILES["crat.dat"] + "Бокс\n", "find01.dat": None})
        self.assertEqual(result.status, 10)
        self.assertEqual(result.stderr, not_read("crat.dat", 6, failed(TRAINER)) +
                         box("Ошибка открытия файла данных для поиска 01") + reason("find01.dat", errno.ENOENT))


if __name__ == "__main__":
    unittest.main()
