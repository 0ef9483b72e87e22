"""The twelve files that cannot be opened: the error box on standard error, the
exit status, no completion message, and the report keeping exactly what was
written before the failure.

Failures a whole run reaches are provoked by a missing file or by a directory in
the file's place (the tests may run as root, so file modes prove nothing). The
data file failing to open between two stages cannot happen in a whole run (the
stage before has just written or read it), so those run the one stage alone."""

import errno
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from l7run import (  # noqa: E402
    APPEND_TITLE, BOTTOM, CREATE_TITLE, CORRECTION_NO_QUERY, CORRECTION_TITLE, TRAINER_SEARCH_TITLE, SECTION_NO_QUERY,
    SECTION_SEARCH_TITLE, HEAD, HEAD_NO_TITLE, LISTING_TITLE, Buffer, Rec, box, expected_report, reason,
    trainer_missing, trainer_query, section_query, listing, read_bytes, report, report_text, run,
    run_stages, scratch, write_bytes, write_text)

CRAT = [Rec("Бокс", "Петров", "2", "150.5", "8"), Rec("Теннис", "Сидорова", "1.25", "350", "10")]
ADD = [Rec("Шахматы", "Орлова", "3", "120", "6")]
FILES = {
    "crat.dat": "".join(r.lines() for r in CRAT),
    "add.dat": "".join(r.lines() for r in ADD),
    "find01.dat": "Орлова\nВасильев\n",
    "find02.dat": "\n300\n",
    "doedit.dat": "Бокс\n175\n",
}

# The report of the fixture run, section by section, up to the failing stage.
CRAT_SECTION = CREATE_TITLE + HEAD + "".join(r.row() for r in CRAT) + BOTTOM + "\n"
LISTING1 = listing("".join(r.row() for r in CRAT), "18", "2")
ADD_SECTION = APPEND_TITLE + HEAD_NO_TITLE + ADD[0].row() + BOTTOM + "\n"
LISTING2 = listing("".join(r.row() for r in CRAT + ADD), "24", "3")
FIND01_SECTION = (TRAINER_SEARCH_TITLE + trainer_query("Орлова") + ADD[0].row() +
                  trainer_query("Васильев") + trainer_missing("Васильев"))
FIND02_SECTION = SECTION_SEARCH_TITLE + section_query("", "300") + CRAT[1].row()


def make_dir(d, name):
    os.mkdir(os.path.join(d, name))


class WholeRunFailureTest(unittest.TestCase):
    CASES = [
        # (missing file or directory, message, status, report kept)
        ("crat.dat", "Ошибка при открытии файла данных", 7, CREATE_TITLE),
        ("binary.bin/", "Ошибка открытия бинарного файла дял его создания", 8, CREATE_TITLE),
        ("add.dat", "Ошибка открытия файла данных для дополнения", 3,
         CRAT_SECTION + LISTING1 + APPEND_TITLE),
        ("find01.dat", "Ошибка открытия файла данных для поиска 01", 10,
         CRAT_SECTION + LISTING1 + ADD_SECTION + LISTING2),
        ("find02.dat", "Ошибка открытия файла данных для поиск 2", 12,
         CRAT_SECTION + LISTING1 + ADD_SECTION + LISTING2 + FIND01_SECTION),
        ("doedit.dat", "Ошибка открытия файла данных для коррекции", 5,
         CRAT_SECTION + LISTING1 + ADD_SECTION + LISTING2 + FIND01_SECTION + FIND02_SECTION +
         CORRECTION_TITLE),
    ]

    def test_a_file_that_cannot_be_opened_ends_the_run(self):
        for what, message, status, kept in self.CASES:
            with self.subTest(what), scratch() as d:
                for name, text in FILES.items():
                    if name != what:
                        write_text(d, name, text)
                if what.endswith("/"):
                    make_dir(d, what[:-1])
                result = run(d)
                self.assertEqual(result.status, status)
                why = errno.EISDIR if what.endswith("/") else errno.ENOENT
                # The box, the reason, and no completion message.
                self.assertEqual(result.stderr, box(message) + reason(what.rstrip("/"), why))
                self.assertEqual(result.stdout, "\r")         # no question either
                self.assertEqual(report_text(d), expected_report(kept))

    def test_a_name_in_another_case_is_pointed_to(self):
        # Files copied from a system that ignores case: the reason line names
        # the one there, which is never opened in its place; --check says the same.
        for what, message, status, _ in self.CASES:
            if what.endswith("/"):
                continue
            with self.subTest(what), scratch() as d:
                for name, text in FILES.items():
                    write_text(d, name.upper() if name == what else name, text)
                hint = "; есть %s (имена различаются регистром)" % what.upper()
                result = run(d)
                self.assertEqual(result.status, status)
                self.assertEqual(result.stderr, box(message) + reason(what, errno.ENOENT).replace("\r\n", hint + "\r\n"))
                check = run(d, "--check")
                self.assertEqual(check.status, status)
                self.assertIn("%s: не открыт: %s%s\n" % (what, os.strerror(errno.ENOENT), hint), check.stdout)

    def test_data_file_keeps_what_was_written_before_the_failure(self):
        # The append fails on "add.dat": the data file holds the created records.
        with scratch() as d:
            for name in ("crat.dat", "find01.dat", "find02.dat", "doedit.dat"):
                write_text(d, name, FILES[name])
            self.assertEqual(run(d).status, 3)
            buffer = Buffer()
            self.assertEqual(read_bytes(d, "binary.bin"), b"".join(buffer.load(r) for r in CRAT))

    def test_missing_text_file_is_noticed_before_the_data_file_is_emptied(self):
        old = bytes(range(60))
        with scratch() as d:
            write_bytes(d, "binary.bin", old)
            self.assertEqual(run(d).status, 7)
            self.assertEqual(read_bytes(d, "binary.bin"), old)

    def test_report_that_cannot_be_opened(self):
        # Nothing else runs: no stage, no trimming echo of the argument.
        with scratch() as d:
            for name, text in FILES.items():
                write_text(d, name, text)
            make_dir(d, "l7_out.txt")
            result = run(d, "отладка")
            self.assertEqual(result.status, 2)
            self.assertEqual(result.stderr, box("Ошибка при открытии файла результатов") +
                             reason("l7_out.txt", errno.EISDIR) + "Нажмите любую клавишу...\r\n")
            self.assertEqual(result.stdout, "\r")
            self.assertFalse(os.path.exists(os.path.join(d, "binary.bin")))


class StageFailureTest(unittest.TestCase):
    """The data file failing to open in a stage after the creation."""

    CASES = [
        # (stage, files (None: a directory), message, status, report kept)
        ("list", {}, "Ошибка открытия бинарного файла для чтения", 9, LISTING_TITLE),
        ("append", {"add.dat": FILES["add.dat"], "binary.bin": None},
         "Ошибка открытия бинарного файла для дополнения", 4, APPEND_TITLE),
        ("find_by_trainer", {"find01.dat": "Орлова\n"},
         "Ошибка открытия бинарного файла для поиска 01", 11, TRAINER_SEARCH_TITLE),
        # The query without data does not open the data file; the next one does.
        ("find_by_section_and_cost", {"find02.dat": "\n0\nБокс\n100\n"},
         "Ошибка открытия бинарного файла для чтения в поиске 2", 1,
         SECTION_SEARCH_TITLE + section_query("", "0") + SECTION_NO_QUERY + section_query("Бокс", "100")),
        # A missing data file is created by the correction, so a directory stands there.
        ("correct_costs", {"doedit.dat": "\n5\nБокс\n100\n", "binary.bin": None},
         "Ошибка открытия файла для его коррекции", 6, CORRECTION_TITLE + CORRECTION_NO_QUERY),
    ]

    def test_data_file_that_cannot_be_opened_ends_the_run(self):
        for stage, files, message, status, kept in self.CASES:
            with self.subTest(stage), scratch() as d:
                for name, text in files.items():
                    if text is None:
                        make_dir(d, name)
                    else:
                        write_text(d, name, text)
                result = run_stages(d, stage)
                self.assertEqual(result.status, status)
                why = errno.EISDIR if "binary.bin" in files else errno.ENOENT
                self.assertEqual(result.stderr, box(message) + reason("binary.bin", why))
                self.assertEqual(result.stdout, "\r")
                self.assertEqual(report_text(d), expected_report(kept))


if __name__ == "__main__":
    unittest.main()
