"""Single stages on small inputs: the creation's worked example, the record loop
on malformed and odd text files, the search by section and cost, and the cost
correction in place. Each runs the stage alone (as the driver runs it, the
record buffer all zero at its start)."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from l7run import (  # noqa: E402
    BOTTOM, CREATE_TITLE, CORRECTION_NO_QUERY, CORRECTION_TITLE, TRAINER_NO_QUERY, TRAINER_SEARCH_TITLE, SECTION_NONE,
    SECTION_NO_QUERY, SECTION_SEARCH_TITLE, HEAD, Buffer, Rec, correction_missing, expected_report,
    trainer_missing, trainer_query, section_query, read_bytes, record, report_text, row,
    run_stages, scratch, with_cost, write_bytes, write_text)


def creation_section(rows):
    return CREATE_TITLE + HEAD + rows + BOTTOM + "\n"


class WorkedExampleTest(unittest.TestCase):
    TEXT = ("Плавание\nИванов\n1.5\n200\n12\n"
            "  Бокс  \nПетров\n2\n150.5\n8\n")
    DATA = bytes.fromhex(
        "8F AB A0 A2 A0 AD A8 A5 00 00" "88 A2 A0 AD AE A2 00 00 00 00"
        "00 00 C0 3F" "00 00 48 43" "0C 00"
        "81 AE AA E1 00 E1 20 20 00 00" "8F A5 E2 E0 AE A2 00 00 00 00"
        "00 00 00 40" "00 80 16 43" "08 00")

    def test_data_file_report_and_echo(self):
        with scratch() as d:
            write_text(d, "crat.dat", self.TEXT)
            result = run_stages(d, "create", debug=True)
            self.assertEqual(result.status, 0)
            data = read_bytes(d, "binary.bin")
            self.assertEqual(len(data), 60)
            self.assertEqual(data.hex(" "), self.DATA.hex(" "))
            self.assertEqual(report_text(d), expected_report(creation_section(
                row("Плавание", "Иванов", "1.5", "200", "12") +
                row("Бокс", "Петров", "2", "150.5", "8"))))
            echo = 'Применение фильтра: "%s" => "%s"\n'
            self.assertEqual(result.stdout, (echo % ("Плавание", "Плавание") + echo % ("Иванов", "Иванов") +
                                             echo % ("  Бокс  ", "Бокс") + echo % ("Петров", "Петров")))


A = Rec("Плавание", "Иванов", "1.5", "200", "12")
B = Rec("Бокс", "Петров", "2", "150.5", "8")


def no_end(text):
    return text[:-1]


class RecordLoopTest(unittest.TestCase):
    # (case, crat.dat text, the records it stores). Every case is run with LF
    # and with CR LF line ends, which must read alike.
    CASES = [
        ("well formed", A.lines() + B.lines(), [A, B]),
        ("last record without a line end", A.lines() + no_end(B.lines()), [A, B]),
        ("empty file", "", []),
        ("blank lines only", "\n\n", []),
        ("blank line after the last record", A.lines() + B.lines() + "\n", [A, B]),
        ("blank lines after the last record", A.lines() + B.lines() + "\n\n\n", [A, B]),
        ("blank line between records", A.lines() + "\n" + B.lines(), [A]),
        ("decimal comma", A.lines() + "Бокс\nПетров\n1,5\n150.5\n8\n" + B.lines(), [A]),
        ("file ends after the trainer", A.lines() + "Бокс\nПетров\n", [A]),
        ("file ends after the cost", A.lines() + "Бокс\nПетров\n2\n150.5", [A]),
        ("9-character section line", A.lines() + "Баскетбол\nПетров\n2\n150.5\n8\n" + B.lines(), [A]),
        ("15-character section line", A.lines() + "Легкая атлетика\nПетров\n2\n150.5\n8\n" + B.lines(),
         [A]),
        ("byte 0x1A in the middle", A.lines() + "\x1a" + B.lines(), [A]),
        ("remark after the count", Rec("Бокс", "Петров", "2", "150.5", "8 человек").lines() + A.lines(),
         [Rec("Бокс", "Петров", "2", "150.5", "8 человек"), A]),
        ("octal and cut counts",
         Rec("Бокс", "Петров", "2", "150.5", "012").lines() +
         Rec("Теннис", "Орлова", "1", "300", "08").lines() + A.lines(),
         [Rec("Бокс", "Петров", "2", "150.5", "012", show_count="10"),
          Rec("Теннис", "Орлова", "1", "300", "08", show_count="0"), A]),
        ("wrapped count", Rec("Бокс", "Петров", "2", "150.5", "40000").lines(),
         [Rec("Бокс", "Петров", "2", "150.5", "40000", show_count="-25536")]),
        ("9-character trainer line, blanks around names",
         Rec("\tБокс ", "Петров П.", "2", "150.5", "8").lines() + Rec("Теннис", "  А", "1", "300", "3").lines(),
         [Rec("\tБокс ", "Петров П.", "2", "150.5", "8"), Rec("Теннис", "  А", "1", "300", "3")]),
        ("numbers on one line", "Бокс\nПетров\n2 150.5 8\n" + A.lines(), [B, A]),
    ]

    def test_records_stored_and_shown(self):
        for case, text, records in self.CASES:
            buffer = Buffer()
            data = b"".join(buffer.load(r) for r in records)
            section = expected_report(creation_section("".join(r.row() for r in records)))
            for crlf in (False, True):
                with self.subTest(case, crlf=crlf), scratch() as d:
                    write_text(d, "crat.dat", text, crlf=crlf)
                    result = run_stages(d, "create")
                    self.assertEqual(result.status, 0)
                    self.assertEqual(report_text(d), section)
                    self.assertEqual(read_bytes(d, "binary.bin"), data)


# A data file for the searches and the correction. The bytes behind the names
# hold line ends, 0x1A and 0xFF, which the binary reads and the rewrite keep.
BOKS = (record("Бокс", "Петров", 2, 150.5, 8, b"\r\n\x1a", b"\xff\x0a"),
        row("Бокс", "Петров", "2", "150.5", "8"))
FUTBOL = (record("Футбол", "Петров", 2, 99.99, 22, b"\x0d"),
          row("Футбол", "Петров", "2", "99.989998", "22"))
BOKS2 = (record("Бокс", "Кузнецов", 1.5, -5, 15), row("Бокс", "Кузнецов", "1.5", "-5", "15"))
BASKET = (record("Баскетбол", "Орлова", 1.5, 350, 12), row("Баскетбол", "Орлова", "1.5", "350", "12"))
RECORDS = [BOKS, FUTBOL, BOKS2, BASKET]
DATA = b"".join(r for r, _ in RECORDS)


def rows(*recs):
    return "".join(text for _, text in recs)


class SearchBySectionAndCostTest(unittest.TestCase):
    CASES = [
        # (case, find02.dat, the section after the title)
        ("the four kinds of query",
         "Бокс\n150.5\n\n99\nБокс\n0\n\n0\n",
         section_query("Бокс", "150.5") + rows(BOKS) +
         section_query("", "99") + rows(BOKS, FUTBOL, BASKET) +
         section_query("Бокс", "0") + rows(BOKS, BOKS2) +
         section_query("", "0") + SECTION_NO_QUERY),
        ("misses and a 9-character section line",
         "Хоккей\n0\nбокс\n0\nБаскетбол\n400\nБаскетбол\n350\n",
         section_query("Хоккей", "0") + SECTION_NONE + section_query("бокс", "0") + SECTION_NONE +
         section_query("Баскетбол", "400") + SECTION_NONE + section_query("Баскетбол", "350") + rows(BASKET)),
        ("the cost as the report writes numbers",
         "\n-5\nХоккей\n12,5\nХоккей\n0.0001\nХоккей\n1234.5678\nХоккей\n99.99",
         section_query("", "-5") + rows(BOKS, FUTBOL, BOKS2, BASKET) +
         section_query("Хоккей", "12") + SECTION_NONE +
         section_query("Хоккей", "1e-04") + SECTION_NONE +
         section_query("Хоккей", "1234.567749") + SECTION_NONE +
         section_query("Хоккей", "99.989998") + SECTION_NONE),
        ("the cost starts at 0 in the stage", "Бокс\nдорого\nФутбол\n0\n",
         section_query("Бокс", "0") + rows(BOKS, BOKS2)),
        ("an unreadable cost keeps the one before", "Бокс\n50\nФутбол\nдорого\nБокс\n0\n",
         section_query("Бокс", "50") + rows(BOKS) + section_query("Футбол", "50") + rows(FUTBOL)),
        ("a blank line after the last query", "Футбол\n99.99\n\n",
         section_query("Футбол", "99.989998") + rows(FUTBOL) +
         section_query("", "99.989998") + rows(BOKS, FUTBOL, BASKET)),
    ]

    def test_answers(self):
        for case, queries, answers in self.CASES:
            with self.subTest(case), scratch() as d:
                write_bytes(d, "binary.bin", DATA)
                write_text(d, "find02.dat", queries)
                result = run_stages(d, "find_by_section_and_cost")
                self.assertEqual(result.status, 0)
                self.assertEqual(report_text(d), expected_report(SECTION_SEARCH_TITLE + answers))
                self.assertEqual(read_bytes(d, "binary.bin"), DATA)

    def test_query_without_data_does_not_open_the_data_file(self):
        # No data file at all: only queries without data, negative zero and an
        # unreadable first cost included, and the stage ends normally.
        with scratch() as d:
            write_text(d, "find02.dat", "\n0\n\n-0\n\nабв\n")
            result = run_stages(d, "find_by_section_and_cost")
            self.assertEqual(result.status, 0)
            self.assertEqual(report_text(d), expected_report(
                SECTION_SEARCH_TITLE + 3 * (section_query("", "0") + SECTION_NO_QUERY)))


class SearchByTrainerTest(unittest.TestCase):
    def test_answers(self):
        with scratch() as d:
            write_bytes(d, "binary.bin", DATA)
            write_text(d, "find01.dat", "Петров\nКузнецов\n Орлова\t\nпетров\n")
            self.assertEqual(run_stages(d, "find_by_trainer").status, 0)
            self.assertEqual(report_text(d), expected_report(
                TRAINER_SEARCH_TITLE + trainer_query("Петров") + rows(BOKS) +
                trainer_query("Кузнецов") + rows(BOKS2) + trainer_query("Орлова") + rows(BASKET) +
                trainer_query("петров") + trainer_missing("петров")))

    def test_data_file_without_records(self):
        with scratch() as d:
            write_bytes(d, "binary.bin", b"")
            write_text(d, "find01.dat", "Петров\n\nОрлова")
            self.assertEqual(run_stages(d, "find_by_trainer").status, 0)
            self.assertEqual(report_text(d), expected_report(
                TRAINER_SEARCH_TITLE + trainer_query("Петров") + trainer_missing("Петров") +
                trainer_query("") + TRAINER_NO_QUERY + trainer_query("Орлова") + trainer_missing("Орлова")))


class CostCorrectionTest(unittest.TestCase):
    CASES = [
        # (case, doedit.dat, the section after the title, the records afterwards)
        ("the first of two sections of one name", "Бокс\n250\n",
         rows(BOKS) + row("Бокс", "Петров", "2", "250", "8"),
         [with_cost(BOKS[0], 250), FUTBOL[0], BOKS2[0], BASKET[0]]),
        ("two queries for one section", "Бокс\n250\nБокс\n-7.5\n",
         rows(BOKS) + row("Бокс", "Петров", "2", "250", "8") +
         row("Бокс", "Петров", "2", "250", "8") + row("Бокс", "Петров", "2", "-7.5", "8"),
         [with_cost(BOKS[0], -7.5), FUTBOL[0], BOKS2[0], BASKET[0]]),
        ("a miss, no data, a 9-character section line, a cost of 0",
         "Хоккей\n50\n\n100\nБаскетбол\n400\nФутбол\n0",
         correction_missing("Хоккей") + CORRECTION_NO_QUERY + rows(BASKET) +
         row("Баскетбол", "Орлова", "1.5", "400", "12") +
         rows(FUTBOL) + row("Футбол", "Петров", "2", "0", "22"),
         [BOKS[0], with_cost(FUTBOL[0], 0), BOKS2[0], with_cost(BASKET[0], 400)]),
        # A cost that cannot be read is never stored: nothing is written for
        # the query, and the list ends there.
        ("an unreadable cost", "Футбол\n10\nБокс\nдорого\nБаскетбол\n1\n",
         rows(FUTBOL) + row("Футбол", "Петров", "2", "10", "22"),
         [BOKS[0], with_cost(FUTBOL[0], 10), BOKS2[0], BASKET[0]]),
        ("an unreadable first cost", "Бокс\n1,5\nБокс\nдорого\n",
         rows(BOKS) + row("Бокс", "Петров", "2", "1", "8"),
         [with_cost(BOKS[0], 1), FUTBOL[0], BOKS2[0], BASKET[0]]),
        ("the end of the input before the cost", "Футбол\n", "", [r for r, _ in RECORDS]),
        ("no data and an unreadable cost", "\nдорого\nФутбол\n1\n", CORRECTION_NO_QUERY,
         [r for r, _ in RECORDS]),
    ]

    def test_corrections_in_place(self):
        for case, queries, answers, after in self.CASES:
            with self.subTest(case), scratch() as d:
                write_bytes(d, "binary.bin", DATA)
                write_text(d, "doedit.dat", queries)
                self.assertEqual(run_stages(d, "correct_costs").status, 0)
                self.assertEqual(report_text(d), expected_report(CORRECTION_TITLE + answers))
                data = read_bytes(d, "binary.bin")
                self.assertEqual(data.hex(" "), b"".join(after).hex(" "))

    def test_one_correction_changes_only_the_cost_bytes(self):
        with scratch() as d:
            write_bytes(d, "binary.bin", DATA)
            write_text(d, "doedit.dat", "Футбол\n12.25\n")
            self.assertEqual(run_stages(d, "correct_costs").status, 0)
            data = read_bytes(d, "binary.bin")
            self.assertEqual(len(data), len(DATA))
            changed = [i for i in range(len(DATA)) if data[i] != DATA[i]]
            self.assertEqual(changed, [54, 55, 56, 57])  # the lesson cost of the second record

    def test_skipped_queries_do_not_open_the_data_file(self):
        # The read-write open would create a missing data file.
        for queries in ("\n100\n", "Бокс\nдорого\n", "Бокс\n"):
            with self.subTest(queries), scratch() as d:
                write_text(d, "doedit.dat", queries)
                self.assertEqual(run_stages(d, "correct_costs").status, 0)
                self.assertFalse(os.path.exists(os.path.join(d, "binary.bin")))

    def test_missing_data_file_is_created_and_nothing_found(self):
        with scratch() as d:
            write_text(d, "doedit.dat", "Бокс\n100\n")
            self.assertEqual(run_stages(d, "correct_costs").status, 0)
            self.assertEqual(report_text(d), expected_report(CORRECTION_TITLE + correction_missing("Бокс")))
            self.assertEqual(read_bytes(d, "binary.bin"), b"")


if __name__ == "__main__":
    unittest.main()
